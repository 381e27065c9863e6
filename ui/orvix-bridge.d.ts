// Types of what the shell injects into its pages, for checking main.js; never loaded.

/** One event as a listener receives it. */
interface OrvixEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** Stops the listener it was returned for. */
type OrvixUnlisten = () => void;

/** The shell's command bridge. */
interface OrvixBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  event: {
    listen<T = unknown>(event: string, handler: (event: OrvixEvent<T>) => void): Promise<OrvixUnlisten>;
  };
}

/** The lower-level call channel; present only in pages running inside the shell. */
interface OrvixIpc {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

interface Window {
  __ORVIX_BRIDGE__?: OrvixBridge;
  __ORVIX_IPC__?: OrvixIpc;
}
