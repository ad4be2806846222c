// Home: the device at a glance, link health in developer mode, and this
// computer as the core reads it.

import type { ConnectionStatus, DeskStatus } from "../../contract";
import { texts } from "../../shared";
import { useDeveloperMode } from "../../main/developerMode";
import type { PageId } from "../../main/pages";
import { PageFrame } from "../../main/ui/PageFrame";
import { Hero } from "./Hero";
import { LinkHealth } from "./LinkHealth";
import { ThisComputer } from "./ThisComputer";

export interface HomePageProps {
  connection: ConnectionStatus | null;
  desk: DeskStatus | null;
  firmwareUpdate: boolean;
  navigate(page: PageId): void;
}

export function HomePage({ connection, desk, firmwareUpdate, navigate }: HomePageProps) {
  const developer = useDeveloperMode();
  return (
    <PageFrame title={texts.home.title} description={texts.home.description}>
      <Hero connection={connection} desk={desk} firmwareUpdate={firmwareUpdate} navigate={navigate} />
      {developer ? <LinkHealth connection={connection} /> : null}
      <ThisComputer desk={desk} />
    </PageFrame>
  );
}
