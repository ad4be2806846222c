// The Macros tab: the list and, over it, the editor.

import { useState } from "react";
import type { ActionCatalogEntry, Config } from "../../../contract";
import { MacroEditor, type MacroEditing } from "./MacroEditor";
import { MacroList } from "./MacroList";

export function MacrosTab({ config, catalog }: { config: Config | null; catalog: readonly ActionCatalogEntry[] }) {
  const [editing, setEditing] = useState<MacroEditing>(null);
  return (
    <>
      <MacroList config={config} onEdit={setEditing} />
      <MacroEditor editing={editing} config={config} catalog={catalog} onClose={() => setEditing(null)} />
    </>
  );
}
