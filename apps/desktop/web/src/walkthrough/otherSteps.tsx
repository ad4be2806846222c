// The steps that only tell: the welcome, the tour of the controls the
// device has, and the closing step with what was left open.

import { CircleCheck } from "lucide-react";
import type { ConnectionStatus } from "../contract";
import { texts } from "../shared";
import { deviceReadiness, supportsGesture, type GestureKey } from "../parts/capabilities";
import { ProductArt } from "../parts/ProductArt";
import { ErrorAlert } from "../dialogs/ui";
import type { StepId } from "./steps";
import { Box } from "./ui";

export function WelcomeStep({ connection }: { connection: ConnectionStatus | null }) {
  return <ProductArt connection={connection} />;
}

const t = texts.onboarding;

const GESTURES: readonly [GestureKey, string, string][] = [
  ["rotate", t.tour.rotate, t.tour.rotateBody],
  ["press", t.tour.press, t.tour.pressBody],
  ["button1", t.tour.button, t.tour.buttonBody],
];

export function TourStep({ connection }: { connection: ConnectionStatus | null }) {
  const supported = GESTURES.filter(([key]) => supportsGesture(connection, key));
  return (
    <>
      <ProductArt connection={connection} />
      {supported.length === 0 ? (
        <p className="m-0 text-sm text-muted-foreground">
          {deviceReadiness(connection) === "ready" ? t.tour.noneReady : t.tour.noneOffline}
        </p>
      ) : (
        supported.map(([key, title, body]) => (
          <Box key={key} title={title}>
            <p className="m-0 text-muted-foreground">{body}</p>
          </Box>
        ))
      )}
    </>
  );
}

const OPEN_LINES: Partial<Record<StepId, string>> = { plug: t.done.plug, permissions: t.done.permissions };

// The done step's heading and lead depend on whether anything was left open.
export function doneTexts(open: readonly StepId[]): { title: string; body: string } {
  return open.length === 0
    ? { title: t.done.title, body: t.done.body }
    : { title: t.done.almostTitle, body: t.done.almostBody };
}

export function DoneStep({ open, error }: { open: readonly StepId[]; error: string | null }) {
  return (
    <>
      {open.length === 0 ? (
        <CircleCheck className="size-10 text-success" aria-hidden />
      ) : (
        <ul data-open-steps="" className="m-0 flex list-disc flex-col gap-1 pl-5 text-sm">
          {open.map((step) => (
            <li key={step} data-step={step} className="text-warning">
              {OPEN_LINES[step]}
            </li>
          ))}
        </ul>
      )}
      {error ? <ErrorAlert>{error}</ErrorAlert> : null}
    </>
  );
}
