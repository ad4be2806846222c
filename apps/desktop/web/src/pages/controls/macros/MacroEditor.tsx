// The sheet that edits a macro: its name, its steps in order (added through
// the binding picker, moved and removed here) and how certain its result
// can be.

import { useId, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, Trash2 } from "lucide-react";
import { LIMITS, saveMacro, type ActionCatalogEntry, type Config, type MacroSpec, type StepSpec } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { errorText } from "../../../parts/capabilities";
import { Badge } from "../../../main/ui/surfaces";
import { BindingPicker } from "../picker/BindingPicker";
import { stepTarget, type PickerTarget } from "../picker/rules";
import { BUTTON, ICON_BUTTON, PRIMARY, Sheet, TextField } from "../profiles/ui";
import { canSaveMacro, leastCertain, macroNameError, newMacroId, stepText } from "./macroRules";

const words = texts.controls.macros;

// Closed, a new macro, or a stored one.
export type MacroEditing = MacroSpec | "new" | null;

function moved(steps: readonly StepSpec[], from: number, to: number): StepSpec[] {
  const next = [...steps];
  const [step] = next.splice(from, 1);
  next.splice(to, 0, step);
  return next;
}

function StepButton({ label, disabled, onClick, children }: { label: string; disabled?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className={ICON_BUTTON} aria-label={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function StepList({ steps, onChange }: { steps: StepSpec[]; onChange(steps: StepSpec[]): void }) {
  if (steps.length === 0) return <p className="m-0 text-sm text-muted-foreground">{words.noSteps}</p>;
  return (
    <ol aria-label={words.steps} className="m-0 flex list-none flex-col gap-1 p-0">
      {steps.map((step, index) => {
        const n = index + 1;
        const text = stepText(step);
        return (
          // Steps have no identity of their own; their place is what counts.
          <li key={index} className="flex items-center gap-2 rounded-md border border-border px-2 py-1.5 text-sm">
            <span className="w-5 shrink-0 text-muted-foreground">{n}</span>
            <span title={text} className="min-w-0 flex-1 truncate">
              {text}
            </span>
            <StepButton label={formatText(words.moveUp, { n })} disabled={index === 0} onClick={() => onChange(moved(steps, index, index - 1))}>
              <ArrowUp className="size-4" aria-hidden />
            </StepButton>
            <StepButton
              label={formatText(words.moveDown, { n })}
              disabled={index === steps.length - 1}
              onClick={() => onChange(moved(steps, index, index + 1))}
            >
              <ArrowDown className="size-4" aria-hidden />
            </StepButton>
            <StepButton label={formatText(words.removeStep, { n })} onClick={() => onChange(steps.filter((_, at) => at !== index))}>
              <Trash2 className="size-4" aria-hidden />
            </StepButton>
          </li>
        );
      })}
    </ol>
  );
}

interface EditorProps {
  macro: MacroSpec | null;
  config: Config;
  catalog: readonly ActionCatalogEntry[];
  onClose(): void;
}

function EditorBody({ macro, config, catalog, onClose }: EditorProps) {
  const [name, setName] = useState(macro?.name ?? "");
  const [steps, setSteps] = useState<StepSpec[]>(macro?.steps ?? []);
  // The picker keeps its choice for as long as it has the same target.
  const [picker, setPicker] = useState<PickerTarget | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const stepsHeading = useId();

  const nameError = macroNameError(name);
  const least = leastCertain(steps, catalog);
  const full = steps.length >= LIMITS.steps;
  const ready = !saving && canSaveMacro(name, steps);

  const save = async () => {
    if (!ready) return;
    const trimmed = name.trim();
    const spec: MacroSpec = { id: macro?.id ?? newMacroId(trimmed, config.macros), name: trimmed, steps };
    setSaving(true);
    setFailure(null);
    try {
      await saveMacro(spec);
      onClose();
    } catch (error) {
      setFailure(errorText(error));
      setSaving(false);
    }
  };

  return (
    <Sheet
      open
      onClose={onClose}
      title={macro ? words.editTitle : words.newTitle}
      description={words.editorDescription}
      failure={failure === null ? null : `${words.saveFailed}: ${failure}`}
      footer={
        <>
          <button type="button" className={BUTTON} onClick={onClose}>
            {words.cancel}
          </button>
          <button type="button" className={PRIMARY} disabled={!ready} onClick={() => void save()}>
            {saving ? words.saving : words.save}
          </button>
        </>
      }
    >
      <TextField label={words.name} value={name} onChange={setName} line={words.nameHint} error={nameError} />
      <section className="flex flex-col gap-2" aria-labelledby={stepsHeading}>
        <div className="flex flex-wrap items-center gap-2">
          <h3 id={stepsHeading} className="m-0 text-sm font-semibold">
            {words.steps}
          </h3>
          <Badge data-least-certain={least ?? "none"}>
            {words.leastCertain}: {least ? texts.controls.verification[least] : words.nothingYet}
          </Badge>
        </div>
        <StepList steps={steps} onChange={setSteps} />
        <div>
          <button type="button" className={BUTTON} disabled={full} onClick={() => setPicker(stepTarget())}>
            {words.addStep}
          </button>
        </div>
        <p className="m-0 text-xs text-muted-foreground">{full ? words.full : words.limits}</p>
        <p className="m-0 text-xs text-muted-foreground">{words.switchApps}</p>
      </section>
      <BindingPicker
        target={picker}
        catalog={catalog}
        macros={config.macros}
        onClose={() => setPicker(null)}
        onStep={(step) => setSteps((held) => (held.length < LIMITS.steps ? [...held, step] : held))}
      />
    </Sheet>
  );
}

// Starts from the stored macro every time it opens; closing drops what was
// not saved.
export function MacroEditor({
  editing,
  config,
  catalog,
  onClose,
}: {
  editing: MacroEditing;
  config: Config | null;
  catalog: readonly ActionCatalogEntry[];
  onClose(): void;
}) {
  if (editing === null || config === null) return null;
  const macro = editing === "new" ? null : editing;
  return <EditorBody key={macro?.id ?? "new"} macro={macro} config={config} catalog={catalog} onClose={onClose} />;
}
