// The hero card of Home: the device's state, its facts and the one thing to
// do next.

import { LoaderCircle, TriangleAlert } from "lucide-react";
import type { ConnectionStatus, DeskStatus } from "../../contract";
import { texts } from "../../shared";
import { pillState, type PillState } from "../../main/pill";
import type { PageId } from "../../main/pages";
import { rememberTab } from "../../main/tabs";
import { Fact } from "../../main/ui/Fact";
import { WhyValue } from "../../main/ui/WhyValue";
import { hasCapability, identityReady } from "../../parts/capabilities";
import { ProductArt } from "../../parts/ProductArt";
import { Badge, BUTTON, Card, Placeholder } from "../../main/ui/surfaces";

type HeroKind = "readingIdentity" | "unsupported" | "attention" | Exclude<PillState, "loading" | "disconnected">;

const COMPANION_STATES = ["booting", "idle", "happy", "busy", "sleeping", "offline"] as const;

// The heading, in the order that decides it: what is known of the device
// first, then the connection.
export function heroKind(connection: ConnectionStatus, pill: PillState): HeroKind {
  const device = connection.device;
  if (connection.connection === "connected") {
    if (!device || !device.identity) return "readingIdentity";
    if (!device.identity.known) return "unsupported";
    if (!identityReady(connection)) return "attention";
  }
  return pill === "loading" || pill === "disconnected" ? "reconnecting" : pill;
}

const HEADINGS: Record<HeroKind, [string, string]> = {
  readingIdentity: [texts.home.hero.readingIdentity, texts.home.hero.readingIdentityBody],
  unsupported: [texts.home.hero.unsupported, texts.home.hero.unsupportedBody],
  attention: [texts.home.hero.attention, texts.home.hero.attentionBody],
  connected: [texts.home.hero.connected, texts.home.hero.connectedBody],
  connecting: [texts.home.hero.connecting, texts.home.hero.connectingBody],
  reconnecting: [texts.home.hero.reconnecting, texts.home.hero.reconnectingBody],
  incompatible: [texts.home.hero.incompatible, texts.home.hero.incompatibleBody],
};

interface HeroProps {
  connection: ConnectionStatus | null;
  desk: DeskStatus | null;
  firmwareUpdate: boolean;
  navigate(page: PageId): void;
}

export function Hero({ connection, desk, firmwareUpdate, navigate }: HeroProps) {
  const pill = pillState(connection);
  if (connection === null || pill === "loading" || desk === null) {
    return (
      <Card aria-busy="true" data-hero="loading">
        <Placeholder className="h-6 w-1/2" />
        <Placeholder className="h-24 w-full" />
      </Card>
    );
  }
  if (pill === "disconnected") {
    return (
      <Card data-hero="disconnected">
        <p role="status" className="m-0 flex items-center gap-2 text-sm text-muted-foreground">
          <LoaderCircle className="size-4 motion-safe:animate-spin" aria-hidden />
          {texts.home.searching}
        </p>
        <ProductArt connection={connection} />
        <h2 className="m-0 text-lg font-semibold">{texts.home.empty.title}</h2>
        <p className="m-0 text-sm text-muted-foreground">{texts.home.empty.body}</p>
        <ol className="m-0 flex flex-col gap-1 pl-5 text-sm">
          {texts.home.empty.steps.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
      </Card>
    );
  }

  const kind = heroKind(connection, pill);
  const [heading, fallbackBody] = HEADINGS[kind];
  const body = kind === "incompatible" && typeof connection.incompatibleReason === "string" ? connection.incompatibleReason : fallbackBody;
  const busy = kind === "connecting" || kind === "reconnecting" || kind === "readingIdentity";
  const deskStatus = hasCapability(connection, "deskStatusV1");
  const device = connection.device || null;
  const firmware = typeof device?.firmwareVersion === "string" ? device.firmwareVersion : null;
  const reported = COMPANION_STATES.find((state) => state === connection.reported);
  const needsDevice = kind === "incompatible" || kind === "unsupported" || kind === "attention";

  return (
    <Card data-hero={kind}>
      <ProductArt connection={connection} />
      <h2 className="m-0 flex items-center gap-2 text-lg font-semibold">
        {kind === "incompatible" ? <TriangleAlert className="size-5 text-destructive" aria-hidden /> : null}
        {busy ? <LoaderCircle className="size-5 motion-safe:animate-spin" aria-hidden /> : null}
        {heading}
      </h2>
      <p className="m-0 text-sm text-muted-foreground">{body}</p>
      <dl className="m-0 flex flex-col gap-1">
        {deskStatus ? <Fact label={texts.home.facts.showing}>{texts.display.modes[desk.mode]}</Fact> : null}
        <Fact label={texts.home.facts.firmware}>
          <WhyValue value={firmware} why={texts.why.firmware} />
        </Fact>
        {identityReady(connection) && reported ? <Fact label={texts.home.facts.buddy}>{texts.studio.states[reported]}</Fact> : null}
      </dl>
      {firmwareUpdate ? (
        <p role="status" className="m-0 flex flex-wrap items-center gap-2 text-sm">
          <Badge className="border-primary/40 text-primary">{texts.home.update.badge}</Badge>
          {texts.home.update.body}
          <button type="button" className="text-primary underline-offset-2 hover:underline" onClick={() => navigate("device")}>
            {texts.home.openDevice}
          </button>
        </p>
      ) : null}
      <div>
        {needsDevice ? (
          <button type="button" className={BUTTON} onClick={() => navigate("device")}>
            {texts.home.openDevice}
          </button>
        ) : deskStatus ? (
          <button
            type="button"
            className={BUTTON}
            onClick={() => {
              rememberTab("display", "show-now");
              navigate("display");
            }}
          >
            {texts.home.changeView}
          </button>
        ) : null}
      </div>
    </Card>
  );
}
