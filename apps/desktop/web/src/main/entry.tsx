// The main page: favicon, theme before the first paint, then the shell.

import "./main.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import iconUrl from "../assets/morvel-icon.svg";
import { applyTheme } from "../shared";
import { AppShell } from "./AppShell";

const favicon = document.getElementById("favicon") as HTMLLinkElement | null;
if (favicon) favicon.href = iconUrl;
applyTheme();
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
}
