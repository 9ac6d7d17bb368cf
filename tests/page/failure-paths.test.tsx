import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { send } from "../../page/src/lib/bridge";
import { installFakeBridge, settle } from "./fakeBridge";

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  consoleError.mockRestore();
  delete window.__BRIDGE_INTERNALS__;
});

describe("commands whose answer the page does not use", () => {
  it("a failure reaches the script console with the command and the core's text", async () => {
    const bridge = installFakeBridge();
    bridge.answer("open_settings_command", () => {
      throw "No such file or directory (os error 2)";
    });
    send("open_settings_command", {});
    await settle();
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError).toHaveBeenCalledWith("open_settings_command failed:", "No such file or directory (os error 2)");
  });

  it("a success writes nothing to the console", async () => {
    installFakeBridge();
    send("open_settings_command", {});
    await settle();
    expect(consoleError).not.toHaveBeenCalled();
  });
});
