// Testing a binding on this computer. A test that lands in the app in front
// counts down 3, 2, 1 first so the user can bring that app forward. Every
// start and every cancel takes a new generation, so a reply that arrives
// after something newer began is dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { testAction, testRotate, type ActionCatalogEntry, type DeskAction, type MacroSpec } from "../../contract";
import type { GestureKey } from "../../parts/capabilities";
import { errorText } from "../../parts/capabilities";
import { texts } from "../../shared";
import { isRotateSpec, needsAppInFront, type BindingSpec } from "./picker/specs";

export const COUNTDOWN_FROM = 3;
const STEP_MS = 1000;

export interface BindingTests {
  result: { row: GestureKey; result: DeskAction["result"] } | null;
  countdown: { row: GestureKey; seconds: number } | null;
  start(row: GestureKey, spec: BindingSpec): void;
  cancel(): void;
}

export function useBindingTests(catalog: readonly ActionCatalogEntry[], macros: readonly MacroSpec[]): BindingTests {
  const [result, setResult] = useState<BindingTests["result"]>(null);
  const [countdown, setCountdown] = useState<BindingTests["countdown"]>(null);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const cancel = useCallback(() => {
    stopTimer();
    generation.current += 1;
    setCountdown(null);
    setResult(null);
  }, []);

  const run = (row: GestureKey, spec: BindingSpec) => {
    const mine = ++generation.current;
    setCountdown(null);
    setResult({ row, result: "processing" });
    const reply = isRotateSpec(spec) ? testRotate(spec) : testAction(spec);
    reply.then(
      (action) => {
        if (generation.current === mine) setResult({ row, result: action.result });
      },
      (error: unknown) => {
        if (generation.current !== mine) return;
        setResult({ row, result: "error" });
        toast.error(texts.controls.testFailed, { description: errorText(error) });
      },
    );
  };

  const start = (row: GestureKey, spec: BindingSpec) => {
    cancel();
    if (!needsAppInFront(spec, catalog, macros)) {
      run(row, spec);
      return;
    }
    const tick = (seconds: number) => {
      if (seconds === 0) {
        timer.current = null;
        run(row, spec);
        return;
      }
      setCountdown({ row, seconds });
      timer.current = setTimeout(() => tick(seconds - 1), STEP_MS);
    };
    tick(COUNTDOWN_FROM);
  };

  // The timer never outlives the page.
  useEffect(() => stopTimer, []);

  return { result, countdown, start, cancel };
}
