// The update status and the firmware offer as the core sends them, from the
// unit tests' samples: nothing on offer unless a test gives it.

import { offerSample, updateSample } from "../../src/contract/samples.js";

export function updateStatus(fields = {}) {
  return { ...updateSample(), state: "unsupported", lastChecked: null, update: null, ...fields };
}

// An offer of the kind given; `offerOptional` and `required` carry a key.
export function firmwareOffer(kind, fields = {}) {
  const offered = kind === "offerOptional" || kind === "required";
  return {
    ...offerSample(),
    kind,
    product: offered ? "Morvel One" : null,
    from: kind === "offerOptional" ? "0.1.4" : null,
    to: offered ? "0.1.5" : null,
    reason: kind === "required" ? "protocolTooOld" : null,
    key: offered ? "m1:rev-b:0.1.5" : null,
    ...fields,
  };
}
