import { errorText } from './bridge';
import { logClientError } from './commands';

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return errorText(reason);
}

/** Sends the page's own script errors and unhandled rejections to the program's log.
 *  Returns the function that stops reporting. */
export function installErrorReporting(win: Window): () => void {
  const send = (message: string) => {
    logClientError(message).catch(() => {});
  };
  const onError = (ev: ErrorEvent) => {
    send(`${ev.message} @ ${ev.filename}:${ev.lineno}`);
  };
  const onRejection = (ev: PromiseRejectionEvent) => {
    send('Promesse rejetée : ' + reasonText(ev.reason));
  };
  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onRejection);
  return () => {
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onRejection);
  };
}
