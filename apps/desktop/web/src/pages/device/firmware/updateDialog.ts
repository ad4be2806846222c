// The page-wide request to open the app update dialog: any view may send it
// (the firmware panel's "View update"), and the dialog listens on the
// window.

export const UPDATE_DIALOG_EVENT = "morvel:update-dialog";

export function requestUpdateDialog(): void {
  window.dispatchEvent(new Event(UPDATE_DIALOG_EVENT));
}

export function onUpdateDialogRequest(listener: () => void): () => void {
  window.addEventListener(UPDATE_DIALOG_EVENT, listener);
  return () => window.removeEventListener(UPDATE_DIALOG_EVENT, listener);
}
