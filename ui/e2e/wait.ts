// One limit for every wait of the page suites. A case waits for a condition
// (a dialog, a toast, a command's answer, a redraw), never for a time; the
// limit only stops a broken run from hanging, so it is generous: a loaded
// two-core machine runs the sanitised harness many times slower than a quiet
// one, and a flow can chain a dozen commands before the page shows anything.
export const WAIT_LIMIT = 120_000;

/** A case holds several waits, and a hook starts a browser and a harness. */
export const CASE_LIMIT = 5 * WAIT_LIMIT;
