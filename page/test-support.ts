// Test-only packages, re-exported from here so tests outside this folder
// (tests/page) resolve them from this folder's node_modules.
export { fireEvent, render } from "@solidjs/testing-library";
export { Route, Router } from "@solidjs/router";
