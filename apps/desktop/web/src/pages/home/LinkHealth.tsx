// Link health (developer mode): the link's retries and reconnects from the
// diagnostics, read once a second while the window is visible, and only
// readings of the connection now shown.

import { useEffect, useState, useSyncExternalStore } from "react";
import { getDiagnostics, type ConnectionStatus, type Diagnostics } from "../../contract";
import { texts } from "../../shared";
import { WhyValue } from "../../main/ui/WhyValue";
import { usePoll } from "../../parts/poll";
import { Card } from "../../main/ui/surfaces";

function subscribeVisibility(listener: () => void): () => void {
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}

export function useDocumentVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => document.visibilityState === "visible");
}

type Reading = Diagnostics["connection"] | null;

export function LinkHealth({ connection }: { connection: ConnectionStatus | null }) {
  const generation = typeof connection?.connectionGeneration === "number" ? connection.connectionGeneration : null;
  const state = typeof connection?.connection === "string" ? connection.connection : null;
  const visible = useDocumentVisible();
  const [reading, setReading] = useState<Reading>(null);

  // A new session or state, or a hidden window, starts from nothing.
  useEffect(() => setReading(null), [generation, state, visible]);
  usePoll(
    getDiagnostics,
    (outcome) => {
      const part = "value" in outcome ? outcome.value.connection : null;
      setReading(part !== null && part.generation === generation && part.state === state ? part : null);
    },
    1000,
    generation !== null && state !== null && visible,
    `${generation} ${state}`,
  );

  const why = texts.home.linkHealth.unavailable;
  const known = state !== null && Object.hasOwn(texts.connection.status, state) ? state : null;
  return (
    <Card data-link-health="">
      <h2 className="m-0 text-base font-semibold">{texts.home.linkHealth.title}</h2>
      <p className="m-0 text-sm text-muted-foreground">{texts.home.linkHealth.description}</p>
      <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
        <dt className="text-muted-foreground">{texts.home.linkHealth.state}</dt>
        <dd className="m-0">
          <WhyValue value={reading && known ? texts.connection.status[known as keyof typeof texts.connection.status] : null} why={why} />
        </dd>
        <dt className="text-muted-foreground">{texts.home.linkHealth.retries}</dt>
        <dd className="m-0">
          <WhyValue value={reading?.retryCount} why={why} />
        </dd>
        <dt className="text-muted-foreground">{texts.home.linkHealth.reconnects}</dt>
        <dd className="m-0">
          <WhyValue value={reading?.reconnects} why={why} />
        </dd>
      </dl>
    </Card>
  );
}
