// The page keeping its own count of hand-off tabs: the check must refuse this.
export const HANDOFF_TAB_LIMIT = 10;
