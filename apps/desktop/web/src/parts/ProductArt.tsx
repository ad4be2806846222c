// The connected product: its drawing when the catalog gives the knob and
// three keys, else its picture (or a neutral icon) on a soft square, with
// its name and model under it.

import { useEffect, useState } from "react";
import { Cpu } from "lucide-react";
import { getProductArt, type ConnectionStatus } from "../contract";
import { formatText, texts } from "../shared";
import { supportsGesture } from "./capabilities";
import { DEVICE_CONTROLS, DeviceVisual, type DeviceControl } from "./DeviceVisual";

export interface ProductArtProps {
  connection: ConnectionStatus | null;
  selected?: DeviceControl | null;
  onSelect?: (control: DeviceControl) => void;
  profile?: string | null;
  caption?: boolean;
}

function presentationOf(connection: ConnectionStatus | null) {
  const device = connection?.connection === "connected" ? connection.device : null;
  return device && device.identity?.known === true ? device.presentation : null;
}

// The picture for an art key, the last one loaded kept while it stays.
function useProductPicture(art: string | null): [string | null, () => void] {
  const [picture, setPicture] = useState<{ art: string; url: string | null } | null>(null);
  useEffect(() => {
    if (art === null) return;
    let current = true;
    void getProductArt(art).then((url) => {
      if (current) setPicture({ art, url });
    });
    return () => {
      current = false;
    };
  }, [art]);
  const url = picture !== null && picture.art === art ? picture.url : null;
  return [url, () => setPicture((held) => (held ? { ...held, url: null } : held))];
}

export function ProductArt({ connection, selected = null, onSelect, profile, caption = true }: ProductArtProps) {
  const presentation = presentationOf(connection);
  const [picture, dropPicture] = useProductPicture(presentation?.art ?? null);
  const name = presentation
    ? formatText(texts.productArt.label, { product: presentation.displayName, model: presentation.model })
    : texts.productArt.neutral;

  let art;
  if (presentation?.controlLayout === "rotary-three-button") {
    const available = DEVICE_CONTROLS.filter((control) =>
      supportsGesture(connection, control === "knob" ? "rotate" : control),
    );
    art = (
      <div role={onSelect ? "group" : "img"} aria-label={name} className="w-full max-w-[640px]">
        <DeviceVisual selected={selected} onSelect={onSelect} available={available} profile={profile} />
      </div>
    );
  } else {
    art = (
      <div
        role="img"
        aria-label={name}
        className="flex aspect-square w-40 items-center justify-center rounded-2xl bg-[radial-gradient(circle_at_50%_40%,var(--accent),transparent_70%)]"
      >
        {picture ? (
          <img src={picture} alt="" draggable={false} className="max-h-[80%] max-w-[80%] object-contain" onError={dropPicture} />
        ) : (
          <Cpu className="size-12 text-muted-foreground" aria-hidden />
        )}
      </div>
    );
  }
  return (
    <figure className="m-0 flex flex-col items-center gap-2">
      {art}
      {presentation && caption ? (
        <figcaption className="max-w-full text-center text-sm wrap-anywhere">
          <span className="font-medium">{presentation.displayName}</span>{" "}
          <span className="text-muted-foreground">{presentation.model}</span>
        </figcaption>
      ) : null}
    </figure>
  );
}
