import type { StagedFileRecord } from "./index.js";

export interface MockSessionOptions {
  hostKind?: string;
  dragOutDirectory?: string;
  /** What the host does with a drag-out request (default "accept"). */
  dragOut?: "accept" | "decline" | "unavailable";
  now?: () => number;
  onOpenUrl?: (url: string) => void;
}

export class MockSession {
  constructor(options?: MockSessionOptions);
  static readonly dispatchedMethods: string[];
  hostKind: string;
  dragOutDirectory: string;
  dragOut: "accept" | "decline" | "unavailable";
  now: () => number;
  readonly stagedFiles: Map<string, Blob>;
  readonly transfers: Map<string, unknown>;
  readonly nativeFiles: Map<string, { fileName: string; path: string; blob: Blob }>;
  /** Every call, [method, payload], in order. */
  readonly calls: Array<[string, unknown]>;
  readonly signInAttempt: { requestId: string; state: string; redirectUri: string; status: string } | null;
  handleBridgeCall(method: string, payload?: unknown): Promise<Record<string, unknown>>;
  stageFile(blob: Blob, name?: string): StagedFileRecord | { ok: false; status: "error"; method: "stageDroppedFile"; message: string };
  exportedFile(nativeFileId: string): { fileName: string; path: string; blob: Blob } | null;
  visitCallback(url: string): number;
}

export function normaliseAnswer<T>(answer: T, options?: { dragOutDirectory?: string }): unknown;

export interface FakeJuceBackend {
  readonly session: MockSession;
  readonly sent: Array<{ name: string; payload: unknown }>;
  hold: Record<string, boolean>;
  drop: Record<string, boolean>;
  answer: Record<string, (payload: unknown) => unknown>;
  fire(name: string, payload: unknown): void;
  release(): void;
  readonly heldCount: number;
}

export function installFakeJuceBackend(session?: MockSession): FakeJuceBackend;

export function isSupportedAudioExtension(extension: string): boolean;
export function readPayloadString(payload: unknown, name: string): string;
export function readPayloadInteger(payload: unknown, name: string, fallback: number): number;
export function sanitizeDragOutFileName(fileName: string): string;
export function resolveDragOutFileName(fileName: string, mimeType: string): string;
