// Each view of the page registers itself with the shell here.
export {};
