// Types of what the shell injects into its pages, for checking main.js; never loaded.

/** One event as a listener receives it. */
interface OrvixEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** Stops the listener it was returned for. */
type OrvixUnlisten = () => Promise<unknown>;

/** The shell's command bridge; present only in pages running inside the shell, which is
 * the one mark of the shell that the page looks for. */
interface OrvixBridge {
  /** Rejects with the shell's error text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: OrvixEvent<T>) => void): Promise<OrvixUnlisten>;
}

/** The web view's message channel under the bridge, in every page the shell shows: it takes a
 * call as JSON text ({token, cmd, args}) and answers the command's answer as JSON text, or
 * rejects with the shell's error text. */
interface OrvixChannel {
  postMessage(call: string): Promise<string | undefined>;
}

interface Window {
  readonly __ORVIX_BRIDGE__?: OrvixBridge;
  readonly webkit?: {readonly messageHandlers: {readonly orvixBridge?: OrvixChannel}};
}
