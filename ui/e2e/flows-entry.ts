// Test bundle entry: the page as shipped, plus its flows on window.__flows.
import "../src/main";
import * as flows from "../src/applications";
import { loadWorkspace, workspace } from "../src/shell/workspace";

Object.defineProperty(window, "__flows", { value: Object.freeze({ ...flows, loadWorkspace, workspace }) });
