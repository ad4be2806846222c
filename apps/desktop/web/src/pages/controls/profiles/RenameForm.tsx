// The form that renames a custom profile in place of its heading.

import { useState } from "react";
import { renameProfile, LIMITS } from "../../../contract";
import { texts } from "../../../shared";
import { attempt } from "./edits";
import { BUTTON, PRIMARY, TextField } from "./ui";

const words = texts.controls.profileList;

// What is wrong with a profile name, by the code points of its trimmed
// text; null when it may be saved.
export function profileNameError(name: string): string | null {
  const length = [...name.trim()].length;
  if (length === 0) return words.nameMissing;
  if (length > LIMITS.nameMax) return words.nameTooLong;
  return null;
}

export function RenameForm({ profileId, initial, onClose }: { profileId: string; initial: string; onClose(): void }) {
  const [name, setName] = useState(initial);
  const [saving, setSaving] = useState(false);
  const error = profileNameError(name);
  return (
    <form
      className="flex flex-col gap-2"
      // Escape leaves the form unsaved, as it leaves the sheets and dialogs.
      onKeyDown={(event) => {
        if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
        event.preventDefault();
        onClose();
      }}
      onSubmit={async (event) => {
        event.preventDefault();
        if (error !== null || saving) return;
        setSaving(true);
        // Sent as typed: the core trims and checks it again.
        const saved = await attempt(() => renameProfile(profileId, name));
        setSaving(false);
        if (saved) onClose();
      }}
    >
      <TextField label={words.nameField} value={name} onChange={setName} line={words.nameHint} error={error} autoFocus status />
      <div className="flex gap-2">
        <button type="submit" className={PRIMARY} disabled={error !== null || saving}>
          {words.saveName}
        </button>
        <button type="button" className={BUTTON} onClick={onClose}>
          {words.cancel}
        </button>
      </div>
    </form>
  );
}
