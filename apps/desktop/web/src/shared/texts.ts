// The interface's English texts, by section, shared by the main and splash
// pages. Placeholders are a word in braces, filled by formatText.

export const texts = {
  app: {
    name: "Morvel",
  },
  splash: {
    version: "Version {version}",
    starting: "Starting",
    looking: "Looking for your Morvel",
  },
} as const;

// Replaces each "{word}" whose word is a key of `values`; other braces stay
// as they are.
export function formatText(template: string, values: Record<string, string | number> = {}): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, key: string) =>
    Object.prototype.hasOwnProperty.call(values, key) ? String(values[key]) : whole,
  );
}
