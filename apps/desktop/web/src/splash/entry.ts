// The splash page: the mascot, the version and the start-up phase, until
// the core says to close. It never calls a command; it only listens.

import "./splash.css";
import { applyTheme, MASCOT_PATH } from "../shared";
import { phaseText, versionText } from "./phase";

function byId<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function setText(id: string, text: string): void {
  const element = byId(id);
  if (element) element.textContent = text;
}

async function follow(): Promise<void> {
  const { listen } = await import("../native/event");
  await listen<unknown>("splash-phase", (event) => setText("status", phaseText(event.payload)));
  await listen("splash-close", () => byId("splash")?.classList.add("closing"));
}

applyTheme();
const query = new URLSearchParams(window.location.search);
const buddy = byId<HTMLImageElement>("buddy");
if (buddy) buddy.src = MASCOT_PATH;
setText("version", versionText(query.get("v")));
setText("status", phaseText(query.get("phase")));
// Without the shell's bridge (an ordinary browser) the page keeps what it
// shows.
follow().catch(() => undefined);
