// The first-run walkthrough shown in place of the pages until setup is
// completed: a header with "Skip setup", the progress through the listed
// steps, the current step under a heading that takes focus, and the footer
// that moves between steps and finishes.

import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import {
  getStartupSettings,
  markAccessibilityAsked,
  setLaunchAtLogin,
  type Config,
  type ConnectionStatus,
  type StartupSettings,
} from "../contract";
import { formatText, texts } from "../shared";
import { cn } from "../lib/utils";
import { pillState } from "../main/pill";
import { useAccessibilityActions, useAccessibilityWatch } from "../parts/accessibility";
import { deviceReadiness } from "../parts/capabilities";
import { BUTTON, PRIMARY } from "../dialogs/ui";
import { useNoticeClearance } from "../main/noticeClearance";
import { useScrollStop } from "../main/ui/tabStops";
import iconUrl from "../assets/morvel-icon.svg";
import { CustomizeStep } from "./CustomizeStep";
import { DoneStep, TourStep, WelcomeStep, doneTexts } from "./otherSteps";
import { PermissionsStep } from "./PermissionsStep";
import { PlugStep } from "./PlugStep";
import { listedSteps, maySkip, openSteps, stepBy, stepReady, type StepId } from "./steps";

const t = texts.onboarding;

// The permission step, once it is no longer missing, moves on by itself;
// a grant stays in sight this long so the user sees it turn on.
const GRANTED_PAUSE_MS = 900;

export interface WalkthroughProps {
  connection: ConnectionStatus | null;
  config: Config | null;
  firmwareUpdate: boolean;
  complete(): Promise<void>;
}

function heading(step: StepId, open: readonly StepId[]): { title: string; body: string } {
  switch (step) {
    case "done":
      return doneTexts(open);
    default:
      return t[step];
  }
}

export function Walkthrough({ connection, config, firmwareUpdate, complete }: WalkthroughProps) {
  const [step, setStep] = useState<StepId>("welcome");
  const [busy, setBusy] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const [startup, setStartup] = useState<StartupSettings | null>(null);
  const [launchChoice, setLaunchChoice] = useState(true);
  const watch = useAccessibilityWatch(step === "permissions");
  const actions = useAccessibilityActions(watch);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const titleId = useId();
  const scrollRef = useRef<HTMLDivElement>(null);
  const [stepBox, setStepBox] = useState<HTMLDivElement | null>(null);
  const holdStepBox = useCallback((node: HTMLDivElement | null) => {
    scrollRef.current = node;
    setStepBox(node);
  }, []);
  const stepBoxStop = useScrollStop(stepBox);
  const footerRef = useRef<HTMLElement>(null);
  const markedAsked = useRef(false);

  const pill = pillState(connection);
  const facts = { readiness: deviceReadiness(connection), access: watch.state };
  const listed = listedSteps(step, watch.state);
  const open = openSteps(listed, step, facts);
  const at = listed.indexOf(step);
  const ready = stepReady(step, facts);

  useEffect(() => {
    let active = true;
    getStartupSettings().then(
      (settings) => {
        if (active) setStartup(settings);
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, []);

  // Each step opens at its top with its heading focused, whatever the last
  // one was scrolled to.
  useLayoutEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
    titleRef.current?.focus({ preventScroll: true });
  }, [step]);
  useNoticeClearance(footerRef);

  useEffect(() => {
    if (step !== "permissions" || watch.state !== "missing" || markedAsked.current) return;
    markedAsked.current = true;
    markAccessibilityAsked().catch(() => undefined);
  }, [step, watch.state]);

  useEffect(() => {
    if (step !== "permissions" || watch.state === null || watch.state === "missing") return;
    if (watch.state !== "granted") {
      setStep("tour");
      return;
    }
    const timer = setTimeout(() => setStep("tour"), GRANTED_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [step, watch.state]);

  const go = (delta: number) => setStep(stepBy(listed, step, delta));

  const skipSetup = () => {
    setBusy(true);
    complete().catch(() => {
      setBusy(false);
      toast.error(t.skipFailed);
    });
  };

  const finish = async () => {
    setBusy(true);
    setFinishError(null);
    if (startup !== null && launchChoice !== startup.launchAtLogin) {
      try {
        setStartup(await setLaunchAtLogin(launchChoice));
      } catch {
        toast.error(t.startupFailed);
      }
    }
    try {
      await complete();
    } catch {
      setBusy(false);
      setFinishError(t.skipFailed);
    }
  };

  let content: ReactNode;
  switch (step) {
    case "welcome":
      content = <WelcomeStep connection={connection} />;
      break;
    case "plug":
      content = <PlugStep connection={connection} pill={pill} firmwareUpdate={firmwareUpdate} />;
      break;
    case "permissions":
      content = <PermissionsStep watch={watch} actions={actions} />;
      break;
    case "tour":
      content = <TourStep connection={connection} />;
      break;
    case "customize":
      content = (
        <CustomizeStep
          connection={connection}
          config={config}
          startup={startup}
          launchChoice={launchChoice}
          onLaunchChoice={setLaunchChoice}
        />
      );
      break;
    case "done":
      content = <DoneStep open={open} error={finishError} />;
      break;
  }
  const { title, body } = heading(step, open);

  let forward: ReactNode;
  if (step === "done") {
    forward = (
      <button type="button" className={PRIMARY} disabled={busy} onClick={() => void finish()}>
        {busy ? t.finishing : t.finish}
      </button>
    );
  } else {
    forward = (
      <button type="button" className={PRIMARY} disabled={!ready || busy} onClick={() => go(1)}>
        {step === "welcome" ? t.getStarted : t.continue}
      </button>
    );
  }

  return (
    // Header and footer keep their place; only the step between them scrolls,
    // so Back and Continue stay in sight at any window height. The step's box
    // keeps the room the page keeps at its edges (main.css) for the ring of
    // whatever takes focus in it. A step with nothing in it that Tab stops
    // at (the tour) makes its box a stop while it scrolls, so the keys that
    // scroll it reach it.
    <div data-walkthrough="" className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
      <header className="flex h-14 shrink-0 items-center gap-2 border-b border-border px-4">
        <img src={iconUrl} alt="" draggable={false} className="size-7" />
        <span className="flex-1 text-sm font-semibold">{texts.appTitle}</span>
        <button
          type="button"
          disabled={busy}
          onClick={skipSetup}
          className="rounded-md px-3 py-1.5 text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
        >
          {t.skip}
        </button>
      </header>
      <div className="relative flex min-h-0 flex-1 flex-col">
        <div
          ref={holdStepBox}
          data-walkthrough-step=""
          tabIndex={stepBoxStop ? 0 : undefined}
          role={stepBoxStop ? "region" : undefined}
          aria-labelledby={stepBoxStop ? titleId : undefined}
          className="peer min-h-0 flex-1 scroll-py-2 overflow-y-auto outline-none"
        >
          <div className="mx-auto flex w-full max-w-xl items-center gap-3 px-6 pt-6">
            <ol aria-hidden className="m-0 flex list-none gap-1.5 p-0">
              {listed.map((entry, index) => (
                <li
                  key={entry}
                  data-step={entry}
                  data-open={open.includes(entry) ? "" : undefined}
                  className={cn(
                    "size-2.5 rounded-full border",
                    open.includes(entry)
                      ? "border-warning bg-warning"
                      : index <= at
                        ? "border-primary bg-primary"
                        : "border-border bg-transparent",
                  )}
                />
              ))}
            </ol>
            <span data-progress="" className="text-xs text-muted-foreground">
              {formatText(t.progress, { current: at + 1, total: listed.length })}
            </span>
          </div>
          <main className="mx-auto flex w-full max-w-xl flex-col gap-4 p-6">
            <h1 id={titleId} ref={titleRef} tabIndex={-1} className="m-0 text-2xl font-semibold outline-none">
              {title}
            </h1>
            <p className="m-0 text-sm text-muted-foreground">{body}</p>
            {content}
          </main>
        </div>
        {/* The box's ring, on a frame over it: the header and the footer meet
            its edges, and what scrolls in it would cover a ring of its own. */}
        <div aria-hidden className="pointer-events-none absolute inset-0 z-10 peer-focus-visible:ring-2 peer-focus-visible:ring-ring peer-focus-visible:ring-inset" />
      </div>
      <footer ref={footerRef} className="shrink-0 border-t border-border">
        <div className="mx-auto flex w-full max-w-xl items-center gap-2 px-6 py-4">
          {at > 0 ? (
            <button type="button" className={BUTTON} disabled={busy} onClick={() => go(-1)}>
              {t.back}
            </button>
          ) : null}
          <span className="flex-1" />
          {maySkip(step) && !ready ? (
            <button type="button" className={BUTTON} onClick={() => go(1)}>
              {step === "permissions" ? t.notNow : t.skipStep}
            </button>
          ) : null}
          {forward}
        </div>
      </footer>
    </div>
  );
}
