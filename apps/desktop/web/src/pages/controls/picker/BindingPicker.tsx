// The binding picker: a side sheet that chooses what one control does (and
// saves it), or what one macro step does (and hands the step back). Its
// fields start afresh for every opening.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { RadioGroup } from "radix-ui";
import {
  setBinding,
  setHeldRotate,
  setRotate,
  type ActionCatalogEntry,
  type MacroSpec,
  type StepSpec,
} from "../../../contract";
import { formatText, texts } from "../../../shared";
import { cn } from "../../../lib/utils";
import { errorText } from "../../../parts/capabilities";
import { BUTTON, FIELD, LIST, PRIMARY, Sheet } from "../ui";
import {
  NOT_SET,
  WAIT,
  buildStep,
  complete,
  initialChoice,
  initialFields,
  labelHint,
  offeredGroups,
  offersNotSet,
  paramsOf,
  saveRequest,
  showsLabel,
  waitValue,
  type Choice,
  type Fields,
  type PickerTarget,
} from "./rules";
import { entryName } from "./specs";
import { ShortcutRecorder } from "./ShortcutRecorder";

export interface BindingPickerProps {
  // Closed without a target.
  target: PickerTarget | null;
  catalog: readonly ActionCatalogEntry[];
  macros: readonly MacroSpec[];
  onClose(): void;
  // Where a step target's pick goes; the sheet closes after it.
  onStep?: (step: StepSpec) => void;
}

const t = texts.controls.picker;

function ChoiceItem({ value, name, detail, disabled }: { value: string; name: string; detail: string; disabled?: boolean }) {
  return (
    <RadioGroup.Item
      value={value}
      disabled={disabled}
      className={cn(
        "group flex w-full items-start gap-3 rounded-md border border-border p-2 text-left text-sm outline-none",
        "focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:border-primary disabled:opacity-50",
      )}
    >
      <span aria-hidden className="mt-0.5 flex size-4 shrink-0 items-center justify-center rounded-full border border-border group-data-[state=checked]:border-primary">
        <RadioGroup.Indicator className="size-2 rounded-full bg-primary" />
      </span>
      <span className="flex flex-col">
        <span className="font-medium">{name}</span>
        <span className="text-xs text-muted-foreground">{detail}</span>
      </span>
    </RadioGroup.Item>
  );
}

function Group({ label, children }: { label: string; children: ReactNode }) {
  const id = useId();
  return (
    <div role="group" aria-labelledby={id} className="flex flex-col gap-1.5">
      <p id={id} className="m-0 text-xs font-semibold tracking-wide text-muted-foreground uppercase">
        {label}
      </p>
      {children}
    </div>
  );
}

function TextField({ label, value, onChange, placeholder, hint, type }: {
  label: string;
  value: string;
  onChange(value: string): void;
  placeholder?: string;
  hint?: string | null;
  type?: "text" | "number";
}) {
  const id = useId();
  const hintId = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <input
        id={id}
        type={type ?? "text"}
        value={value}
        placeholder={placeholder}
        aria-describedby={hint ? hintId : undefined}
        onChange={(event) => onChange(event.target.value)}
        className={FIELD}
      />
      {hint ? (
        <p id={hintId} className="m-0 text-xs text-muted-foreground">
          {hint}
        </p>
      ) : null}
    </div>
  );
}

function detailOf(entry: ActionCatalogEntry): string {
  return entry.availability === "available" ? texts.controls.verification[entry.verification] : (entry.reason ?? "");
}

function PickerBody({ target, catalog, macros, onClose, onStep, open }: BindingPickerProps & { target: PickerTarget; open: boolean }) {
  const [choice, setChoice] = useState<Choice>(() => initialChoice(target));
  const [fields, setFields] = useState<Fields>(() => initialFields(target));
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const set = (key: keyof Fields) => (value: string) => setFields((held) => ({ ...held, [key]: value }));

  const step = target.control === "step";
  const params = paramsOf(choice, catalog);
  const labelShown = showsLabel(target, choice, params);
  const ready = !saving && complete(target, choice, fields, catalog, macros);

  // Fields that a choice made with the pointer brings are scrolled into
  // sight, below the list where they appear. Not for the arrow keys, which
  // choose as they move: that would scroll the focused choice away, and Tab
  // brings the fields into sight anyway.
  const choiceFields = useRef<HTMLDivElement>(null);
  const pointed = useRef(false);
  const ownFields = choice === WAIT || choice === "micMute" ? choice : params;
  useEffect(() => {
    const byPointer = pointed.current;
    pointed.current = false;
    if (byPointer && ownFields !== "none") choiceFields.current?.scrollIntoView({ block: "nearest" });
  }, [ownFields]);

  const save = async () => {
    if (!ready) return;
    if (step) {
      const built = buildStep(choice, fields);
      if (built) onStep?.(built);
      onClose();
      return;
    }
    const profile = target.profile?.id ?? "";
    const request = saveRequest(target, choice, fields, catalog);
    setSaving(true);
    setFailure(null);
    try {
      if (request.command === "set_binding") await setBinding(profile, request.control, request.slot);
      else if (request.command === "set_rotate") await setRotate(profile, request.rotate);
      else await setHeldRotate(profile, request.rotate);
      onClose();
    } catch (error) {
      setFailure(errorText(error));
      setSaving(false);
    }
  };

  const title = step ? t.stepTitle : formatText(texts.controls.editControl, { control: target.name });
  const description = step ? t.stepDescription : formatText(t.description, { profile: target.profile?.name ?? "" });
  const footer = (
    <>
      <button type="button" className={BUTTON} onClick={onClose}>
        {texts.controls.cancel}
      </button>
      <button type="button" className={PRIMARY} disabled={!ready} onClick={() => void save()}>
        {step ? t.addStep : saving ? t.saving : t.save}
      </button>
    </>
  );

  return (
    <Sheet
      open={open}
      onClose={onClose}
      title={title}
      description={description}
      footer={footer}
      failure={failure === null ? null : `${t.saveFailed}: ${failure}`}
    >
      <RadioGroup.Root
        aria-label={title}
        value={choice}
        onValueChange={(value) => {
          setChoice(value);
          // A refused save spoke of the choice it sent; another choice is
          // not what was refused.
          setFailure(null);
        }}
        onPointerDown={() => (pointed.current = true)}
        onKeyDown={() => (pointed.current = false)}
        className="flex flex-col gap-3"
      >
        {offersNotSet(target) ? <ChoiceItem value={NOT_SET} name={texts.controls.notSet} detail={t.notSetDetail} /> : null}
        {offeredGroups(catalog, target).map((group) => (
          <Group key={group.scope} label={t.groups[group.scope]}>
            {group.entries.map((entry) => (
              <ChoiceItem
                key={entry.id}
                value={entry.id}
                name={entryName(entry.id)}
                detail={detailOf(entry)}
                disabled={entry.availability !== "available"}
              />
            ))}
          </Group>
        ))}
        {step ? (
          <Group label={t.groups.timing}>
            <ChoiceItem value={WAIT} name={t.wait} detail={t.waitDetail} />
          </Group>
        ) : null}
      </RadioGroup.Root>

      <div ref={choiceFields} className="flex flex-col gap-4 empty:hidden">
        {choice === "micMute" ? <p className="m-0 rounded-md bg-muted p-3 text-sm">{t.micMuteNote}</p> : null}
        {params === "app" ? (
          <TextField label={t.appName} value={fields.app} onChange={set("app")} placeholder={t.appPlaceholder} hint={t.appHint} />
        ) : null}
        {params === "shortcut" ? (
          <ShortcutRecorder label={t.shortcut} placeholder={t.shortcutPlaceholder} value={fields.keys} onChange={set("keys")} />
        ) : null}
        {params === "shortcutPair" ? (
          <>
            <ShortcutRecorder label={t.clockwise} placeholder={t.clockwisePlaceholder} value={fields.cw} onChange={set("cw")} />
            <ShortcutRecorder
              label={t.counterClockwise}
              placeholder={t.counterClockwisePlaceholder}
              value={fields.ccw}
              onChange={set("ccw")}
            />
          </>
        ) : null}
        {params === "target" ? (
          <TextField label={t.target} value={fields.target} onChange={set("target")} placeholder={t.targetPlaceholder} />
        ) : null}
        {params === "macro" ? <MacroField macros={macros} value={fields.macroId} onChange={set("macroId")} /> : null}
        {choice === WAIT ? (
          <TextField
            label={t.waitField}
            type="number"
            value={fields.wait}
            onChange={set("wait")}
            hint={waitValue(fields.wait) === null ? t.waitHint : null}
          />
        ) : null}
        {labelShown ? (
          <TextField
            label={params === "shortcutPair" ? t.labelRequired : t.label}
            value={fields.label}
            onChange={set("label")}
            hint={labelHint(fields.label)}
          />
        ) : null}
      </div>
    </Sheet>
  );
}

function MacroField({ macros, value, onChange }: { macros: readonly MacroSpec[]; value: string; onChange(value: string): void }) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium">
        {t.macro}
      </label>
      <select id={id} value={value} onChange={(event) => onChange(event.target.value)} className={LIST}>
        <option value="">{texts.unknown}</option>
        {macros.map((macro) => (
          <option key={macro.id} value={macro.id}>
            {macro.name}
          </option>
        ))}
      </select>
      {macros.length === 0 ? <p className="m-0 text-xs text-muted-foreground">{t.noMacros}</p> : null}
    </div>
  );
}

// The sheet stays mounted while it closes, so focus goes back where it was;
// each opening starts its fields afresh.
export function BindingPicker(props: BindingPickerProps) {
  const { target } = props;
  const [shown, setShown] = useState<{ target: PickerTarget; opening: number } | null>(null);
  if (target !== null && shown?.target !== target) setShown({ target, opening: (shown?.opening ?? 0) + 1 });
  if (shown === null) return null;
  return <PickerBody key={shown.opening} {...props} target={shown.target} open={target !== null} />;
}
