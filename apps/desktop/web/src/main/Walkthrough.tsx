// The first-run walkthrough as far as it goes for now: its header with
// "Skip setup", which completes the onboarding, and the welcome step.

import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { texts } from "../shared";
import iconUrl from "../assets/morvel-icon.svg";

export function Walkthrough({ complete }: { complete(): Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus({ preventScroll: true }), []);
  const skip = () => {
    setBusy(true);
    complete().catch(() => {
      setBusy(false);
      toast.error(texts.onboarding.skipFailed);
    });
  };
  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground">
      <header className="flex h-14 items-center gap-2 border-b border-border px-4">
        <img src={iconUrl} alt="" draggable={false} className="size-7" />
        <span className="flex-1 text-sm font-semibold">{texts.appTitle}</span>
        <button
          type="button"
          disabled={busy}
          onClick={skip}
          className="rounded-md px-3 py-1.5 text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
        >
          {texts.onboarding.skip}
        </button>
      </header>
      <main className="mx-auto flex w-full max-w-xl flex-1 flex-col gap-3 p-6">
        <h1 ref={heading} tabIndex={-1} className="m-0 text-2xl font-semibold outline-none">
          {texts.onboarding.welcome.title}
        </h1>
        <p className="m-0 text-sm text-muted-foreground">{texts.onboarding.welcome.body}</p>
      </main>
    </div>
  );
}
