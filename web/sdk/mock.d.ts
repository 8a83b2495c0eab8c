import type { NativeBridge, NativeFileDropDetail } from "./index.js";
import type { MockHandlers, MockSessionOptions } from "./testing.js";

export { MockSession, delayAnswer, failWith } from "./testing.js";
export type {
  HostContextChanges,
  MockFailureCode,
  MockHandler,
  MockHandlerContext,
  MockHandlers,
  MockHostEvent,
  MockSessionOptions,
  MockTrackCapture,
  SavedInstanceState,
} from "./testing.js";
import type { MockSession } from "./testing.js";

export interface MockBridgeOptions extends MockSessionOptions {
  /** "auto": the browser comes back `signInDelayMs` after the sign-in page opens; "manual": call completeSignIn(). */
  signIn?: "auto" | "manual";
  signInDelayMs?: number;
  /** HTML5 file drops stand in for DAW drops (default true). */
  drops?: boolean;
  /** Routes that take drops (the plug-in's four import routes); null for every route. */
  routes?: string[] | null;
  /** Added to every answer. */
  latencyMs?: number;
}

export interface MockBridge {
  readonly bridge: NativeBridge;
  /** The plug-in's side: restoreInstanceState(), setHostContext() and the track capture send the page the plug-in's events. */
  readonly session: MockSession;
  /** The session's handlers: set or delete one between calls. */
  readonly handlers: MockHandlers;
  readonly openedUrls: string[];
  /** Stages the files as the plug-in would (at most 1024 staged; the others are counted as rejected) and sends the drop event. */
  dropFiles(files: File[]): NativeFileDropDetail;
  diagnostic(type: string, details?: unknown): void;
  /** Answers the listener's HTTP status (200, 400, or 0 when nothing waits). */
  completeSignIn(code?: string): number;
  /**
   * Removes the bridge and its listeners. No drop, sign-in or answer of this mock comes after this:
   * a call still waiting (late by delayAnswer, latencyMs or a handler's own timer), or one made later on a kept
   * bridge object, never settles, as when the editor closes; only the page's own time-out ends it.
   */
  uninstall(): void;
}

/**
 * Null when a bridge already exists (inside the plug-in).
 * @throws Error where there is no window (answer calls with MockSession from "@varnel/page-sdk/testing" there).
 */
export function installMockBridge(options?: MockBridgeOptions): MockBridge | null;
