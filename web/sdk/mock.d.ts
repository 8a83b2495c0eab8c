import type { NativeBridge, NativeFileDropDetail } from "./index.js";
import type { MockSession, MockSessionOptions } from "./testing.js";

export { MockSession };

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
  readonly session: MockSession;
  readonly openedUrls: string[];
  dropFiles(files: File[]): NativeFileDropDetail;
  diagnostic(type: string, details?: unknown): void;
  /** Answers the listener's HTTP status (200, 400, or 0 when nothing waits). */
  completeSignIn(code?: string): number;
  uninstall(): void;
}

/** Null when a bridge already exists (inside the plug-in). */
export function installMockBridge(options?: MockBridgeOptions): MockBridge | null;
