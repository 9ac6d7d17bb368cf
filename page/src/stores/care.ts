import { createStore } from "solid-js/store";
import * as core from "../core/commands";
import type { Instance, VerifyStatus } from "../core/commands";

interface CareState {
  /** Bytes on disk by instance path, once the core has counted them. */
  sizes: Record<string, number>;
  /** Whether each instance can be verified, by path, once the core has said. */
  statuses: Record<string, VerifyStatus>;
}

export type CareStore = ReturnType<typeof createCareStore>;

/**
 * What the page knows of the instances' folders: their size on disk and whether their files can
 * be verified. The core counts sizes on a worker; the page shows a size once it arrives and
 * never waits for one. A failed count or check leaves the value unknown.
 */
export function createCareStore() {
  const [state, setState] = createStore<CareState>({ sizes: {}, statuses: {} });
  /** Paths whose size is being counted, so a second request waits for the first. */
  const counting = new Set<string>();

  const measure = (instance: Instance) => {
    const path = instance.path;
    if (path === undefined || counting.has(path)) return;
    counting.add(path);
    core
      .instanceSize(instance)
      .then(
        (bytes) => {
          if (typeof bytes === "number") setState("sizes", path, bytes);
        },
        (error: unknown) => console.error("instance_size_command failed:", error),
      )
      .finally(() => counting.delete(path));
  };

  const checkStatus = (instance: Instance) => {
    const path = instance.path;
    if (path === undefined) return;
    core.verifyStatus(instance).then(
      (status) => {
        if (status && typeof status.verifiable === "boolean") setState("statuses", path, status);
      },
      (error: unknown) => console.error("verify_status_command failed:", error),
    );
  };

  return {
    /** The size on disk of the folder at `path`, or undefined while it is unknown. */
    sizeOf: (path: string | undefined): number | undefined => (path === undefined ? undefined : state.sizes[path]),
    statusOf: (path: string | undefined): VerifyStatus | undefined =>
      path === undefined ? undefined : state.statuses[path],
    /** Counts the folder's size (again); the answer arrives when the core is done. */
    measure,
    checkStatus,
    /** Counts and checks every instance not yet known: for a list being shown. */
    learn(instances: readonly Instance[]): void {
      for (const instance of instances) {
        if (instance.path === undefined) continue;
        if (state.sizes[instance.path] === undefined) measure(instance);
        if (state.statuses[instance.path] === undefined) checkStatus(instance);
      }
    },
  };
}
