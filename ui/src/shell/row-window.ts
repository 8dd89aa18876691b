// A long list of rows drawn only around what is in view. Ten thousand rows
// built at once cost seconds before the first frame; here the list holds two
// spacers standing for the rows above and below, and the rows between them
// are built as the list scrolls. Row heights differ (titles wrap), so each
// row's height is measured once drawn and estimated until then.
//
// Focus stays where it was: the row holding focus is never dropped while it
// is near the window, and moving focus (Tab, Shift+Tab) into the last or
// first drawn rows draws the next ones before the browser looks for the next
// stop.

/** Rows drawn beyond each edge of the view. */
const OVERSCAN_ROWS = 12;
/** Rows drawn before the list is in the document (the first frame's share). */
const FIRST_ROWS = 40;
/** A focused row this far outside the window is let go. */
const FOCUS_REACH_ROWS = 200;
const ESTIMATED_ROW_PX = 62;

interface RowWindow<T> {
  /** The element that holds the rows; put it where the list belongs. */
  readonly element: HTMLElement;
  /** Replaces the items; `empty` stands in for an empty list. */
  show(items: readonly T[], empty?: HTMLElement): void;
}

function scrollerOf(element: HTMLElement): HTMLElement {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return document.scrollingElement as HTMLElement;
}

export function rowWindow<T>(element: HTMLElement, draw: (item: T) => HTMLElement): RowWindow<T> {
  const above = document.createElement("div");
  const below = document.createElement("div");
  for (const spacer of [above, below]) {
    spacer.className = "row-spacer";
    spacer.setAttribute("aria-hidden", "true");
  }
  let items: readonly T[] = [];
  let heights: number[] = [];
  let estimate = ESTIMATED_ROW_PX;
  let gap = 0;
  let first = 0;
  let drawn: HTMLElement[] = [];
  let scroller: HTMLElement | null = null;
  let frame = 0;
  let emptyNode: HTMLElement | null = null;
  let attached = false;

  const offsetOf = (index: number): number => {
    let sum = 0;
    for (let i = 0; i < index; i += 1) sum += heights[i] ?? estimate;
    return sum;
  };

  // The index of the row at `offset` px from the top of the list.
  const indexAt = (offset: number): number => {
    let sum = 0;
    for (let i = 0; i < items.length; i += 1) {
      sum += heights[i] ?? estimate;
      if (sum > offset) return i;
    }
    return items.length;
  };

  const focusedIndex = (): number | null => {
    const active = document.activeElement;
    if (!active || !element.contains(active)) return null;
    const at = drawn.findIndex((row) => row.contains(active));
    return at < 0 ? null : first + at;
  };

  const place = (start: number, end: number) => {
    const kept = new Map<number, HTMLElement>();
    drawn.forEach((row, at) => kept.set(first + at, row));
    const rows: HTMLElement[] = [];
    for (let i = start; i < end; i += 1) rows.push(kept.get(i) ?? draw(items[i] as T));
    // Rows already in place stay in place, so focus and hover stay on them.
    const fresh = new Set(rows);
    for (const row of drawn) if (!fresh.has(row)) row.remove();
    let before: Element = above;
    for (const row of rows) {
      if (before.nextSibling !== row) before.after(row);
      before = row;
    }
    if (below.previousSibling !== before) before.after(below);
    first = start;
    drawn = rows;
  };

  const measure = () => {
    if (drawn.length === 0) return;
    // The gap between rows is the list's own (a flex gap): part of each pitch.
    gap = Number.parseFloat(getComputedStyle(element).rowGap) || 0;
    drawn.forEach((row, at) => {
      const height = row.getBoundingClientRect().height;
      if (height > 0) heights[first + at] = height + gap;
    });
    const known = heights.filter((height) => height !== undefined);
    if (known.length > 0) estimate = known.reduce((sum, height) => sum + height, 0) / known.length;
  };

  const spacers = () => {
    // A spacer adds one gap of its own beside the first and last rows.
    above.style.height = `${Math.max(0, offsetOf(first) - gap)}px`;
    above.hidden = first === 0;
    const end = first + drawn.length;
    below.style.height = `${Math.max(0, offsetOf(items.length) - offsetOf(end) - gap)}px`;
    below.hidden = end >= items.length;
  };

  // `reach` draws that many rows past a focused row on the side it moves to.
  const update = (reach: { ahead: boolean; behind: boolean } = { ahead: false, behind: false }) => {
    frame = 0;
    if (!element.isConnected) {
      // A list taken out of the document (its view was drawn again) is done.
      if (attached) return;
      place(0, Math.min(items.length, FIRST_ROWS));
      spacers();
      frame = requestAnimationFrame(() => update());
      return;
    }
    attached = true;
    scroller ??= scrollerOf(element);
    measure();
    const view = scroller === document.scrollingElement ? { top: 0, bottom: window.innerHeight } : scroller.getBoundingClientRect();
    const list = element.getBoundingClientRect();
    const top = Math.max(0, view.top - list.top);
    const bottom = Math.max(top, Math.min(list.height, view.bottom - list.top));
    let start = Math.max(0, indexAt(top) - OVERSCAN_ROWS);
    let end = Math.min(items.length, indexAt(bottom) + 1 + OVERSCAN_ROWS);
    const focused = focusedIndex();
    if (focused !== null) {
      if (focused >= start - FOCUS_REACH_ROWS && focused < end + FOCUS_REACH_ROWS) {
        start = Math.min(start, focused);
        end = Math.max(end, focused + 1);
      }
      if (reach.ahead) end = Math.min(items.length, Math.max(end, focused + 1 + OVERSCAN_ROWS));
      if (reach.behind) start = Math.max(0, Math.min(start, focused - OVERSCAN_ROWS));
    }
    place(start, end);
    measure();
    spacers();
  };

  const schedule = () => {
    if (frame === 0) frame = requestAnimationFrame(() => update());
  };

  element.append(above, below);
  element.addEventListener("focusin", () => {
    const focused = focusedIndex();
    if (focused === null) return;
    const ahead = focused >= first + drawn.length - 2 && first + drawn.length < items.length;
    const behind = focused <= first + 1 && first > 0;
    if (ahead || behind) update({ ahead, behind });
  });

  let listening = false;
  const listen = () => {
    if (listening || !element.isConnected) return;
    listening = true;
    const target = scroller ?? scrollerOf(element);
    scroller = target;
    const onScroll = () => {
      // A list taken out of the document lets its scroller go.
      if (!element.isConnected) {
        (target === document.scrollingElement ? window : target).removeEventListener("scroll", onScroll);
        window.removeEventListener("resize", onScroll);
        return;
      }
      schedule();
    };
    (target === document.scrollingElement ? window : target).addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", onScroll, { passive: true });
  };

  return {
    element,
    show(next, empty) {
      if (frame !== 0) cancelAnimationFrame(frame);
      emptyNode?.remove();
      emptyNode = next.length === 0 ? (empty ?? null) : null;
      if (emptyNode) above.after(emptyNode);
      items = next;
      heights = [];
      for (const row of drawn) row.remove();
      drawn = [];
      first = 0;
      update();
      if (element.isConnected) listen();
      else requestAnimationFrame(listen);
    },
  };
}
