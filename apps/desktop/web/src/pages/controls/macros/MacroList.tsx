// The Macros tab's list: each macro with its steps in a line, to edit or
// delete; and the way to a new one.

import { useId } from "react";
import { toast } from "sonner";
import { deleteMacro, LIMITS, type Config, type MacroSpec } from "../../../contract";
import { texts } from "../../../shared";
import { errorText } from "../../../parts/capabilities";
import { Card } from "../../../main/ui/surfaces";
import { BUTTON, PRIMARY } from "../profiles/ui";
import { stepText } from "./macroRules";

const words = texts.controls.macros;

export function MacroList({ config, onEdit }: { config: Config | null; onEdit(macro: MacroSpec | "new"): void }) {
  const macros = config?.macros ?? [];
  const title = useId();
  // Deleted at once: the core refuses a macro a control is still bound to.
  const remove = (id: string) =>
    deleteMacro(id).catch((error: unknown) => toast.error(words.deleteFailed, { description: errorText(error) }));
  return (
    <Card aria-labelledby={title}>
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 id={title} className="m-0 text-base font-semibold">
            {words.title}
          </h2>
          <p className="m-0 text-sm text-muted-foreground">{words.description}</p>
        </div>
        <button
          type="button"
          className={PRIMARY}
          disabled={config === null || macros.length >= LIMITS.macros}
          onClick={() => onEdit("new")}
        >
          {words.new}
        </button>
      </div>
      {macros.length === 0 ? (
        <p className="m-0 text-sm text-muted-foreground">{words.none}</p>
      ) : (
        <ul aria-label={words.list} className="m-0 flex list-none flex-col gap-2 p-0">
          {macros.map((macro) => {
            const steps = macro.steps.map(stepText).join(" → ");
            return (
              <li key={macro.id} className="flex flex-wrap items-center gap-3 rounded-md border border-border p-3">
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="font-medium wrap-anywhere">{macro.name}</span>
                  <span title={steps} className="truncate text-xs text-muted-foreground">
                    {steps}
                  </span>
                </div>
                <button type="button" className={BUTTON} onClick={() => onEdit(macro)}>
                  {words.edit}
                  <span className="sr-only"> {macro.name}</span>
                </button>
                <button type="button" className={BUTTON} onClick={() => void remove(macro.id)}>
                  {words.delete}
                  <span className="sr-only"> {macro.name}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}
