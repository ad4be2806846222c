// One gesture of the edited profile: its name, what it does, how sure Morvel
// can be that it worked, and the ways to edit, test and reset it.

import { Check, Ellipsis, Info, Pencil } from "lucide-react";
import type { ActionCatalogEntry, ConnectionStatus, DeskAction, MacroSpec } from "../../contract";
import { formatText, texts } from "../../shared";
import { cn } from "../../lib/utils";
import { supportsGesture } from "../../parts/capabilities";
import { ResultBadge } from "../../parts/ResultBadge";
import { Badge } from "../../main/ui/surfaces";
import { Tip } from "../../main/ui/Tip";
import { knownDevice } from "../display/SavedOnly";
import { BUTTON, ICON_BUTTON, Menu, MenuItem } from "./ui";
import { bindingSummary, catalogEntryOf } from "./picker/specs";
import type { BindingRow as Row } from "./rows";

export interface BindingRowProps {
  row: Row;
  connection: ConnectionStatus | null;
  catalog: readonly ActionCatalogEntry[];
  macros: readonly MacroSpec[];
  result: DeskAction["result"] | null;
  countdown: number | null;
  onEdit(): void;
  onTest(): void;
  onCancelTest(): void;
  onReset(): void;
}

const t = texts.controls;

function Verification({ entry }: { entry: ActionCatalogEntry }) {
  const tip = t.status[entry.verification];
  const Icon = entry.verification === "confirmed" ? Check : Info;
  return (
    <Tip text={tip}>
      <span
        tabIndex={0}
        role="img"
        aria-label={tip}
        data-verification={entry.verification}
        className="inline-flex rounded text-muted-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        <Icon className="size-3.5" aria-hidden />
      </span>
    </Tip>
  );
}

export function BindingRow({ row, connection, catalog, macros, result, countdown, onEdit, onTest, onCancelTest, onReset }: BindingRowProps) {
  const gesture = t.gestures[row.key];
  const summary = row.fixedText ?? bindingSummary(row.spec, macros);
  const entry = row.spec ? catalogEntryOf(row.spec, catalog) : undefined;
  const lacksGesture = knownDevice(connection) && !supportsGesture(connection, row.key);

  let hint = gesture.hint;
  if (row.key === "heldRotate" && lacksGesture) hint += ` ${t.heldRotateFirmware}`;
  if (row.spec && row.deviceLabel !== null && row.deviceLabel !== summary) hint += ` ${formatText(t.deviceShows, { label: row.deviceLabel })}`;
  const below = countdown !== null ? `${formatText(t.runningIn, { seconds: countdown })} ${t.clickTarget}` : hint;

  const editable = row.control !== null;
  // A click on the row's text opens the picker, as its edit button does.
  const opens = editable ? { onClick: onEdit } : {};
  const pointer = editable ? "cursor-pointer" : undefined;

  return (
    <li data-row={row.key} className="flex items-start gap-3 rounded-md border border-border p-3">
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="flex flex-wrap items-center gap-2">
          <span {...opens} className={cn("font-medium", pointer)}>
            {gesture.name}
          </span>
          {lacksGesture ? <Badge className="text-muted-foreground">{texts.savedOnly}</Badge> : null}
          {row.overridden ? <Badge>{t.custom}</Badge> : null}
          {result !== null ? <ResultBadge result={result} /> : null}
        </span>
        <span className="flex items-center gap-1.5 text-sm">
          {/* An app id or a launch target runs to a hundred characters and more of one word: two lines at most, whole in the tooltip. */}
          <span {...opens} title={summary} className={cn("min-w-0 line-clamp-2 wrap-anywhere", pointer)} data-summary="">
            {summary}
          </span>
          {row.key === "button2Hold" && !editable ? (
            <span role="img" aria-label={t.pinReserved} className="inline-flex text-muted-foreground">
              <Info className="size-3.5" aria-hidden />
            </span>
          ) : null}
          {entry ? <Verification entry={entry} /> : null}
        </span>
        <p className="m-0 text-xs text-muted-foreground wrap-anywhere" data-hint="">
          {below}
        </p>
      </div>
      {editable ? (
        <div className="flex shrink-0 items-center gap-1">
          {countdown !== null ? (
            <button type="button" className={BUTTON} onClick={onCancelTest}>
              {t.cancel}
            </button>
          ) : null}
          <Tip text={t.edit}>
            <button
              type="button"
              aria-label={formatText(t.editControl, { control: gesture.name })}
              onClick={onEdit}
              className={ICON_BUTTON}
            >
              <Pencil className="size-4" aria-hidden />
            </button>
          </Tip>
          <Menu label={formatText(t.moreActions, { control: gesture.name })} icon={<Ellipsis className="size-4" aria-hidden />}>
            {row.spec && countdown === null ? <MenuItem onSelect={onTest}>{t.test}</MenuItem> : null}
            <MenuItem disabled={!row.overridden} onSelect={onReset}>
              {t.reset}
            </MenuItem>
          </Menu>
        </div>
      ) : null}
    </li>
  );
}

