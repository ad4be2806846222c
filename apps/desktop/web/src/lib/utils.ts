import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names, the later Tailwind utility winning over an earlier one
// of the same kind.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
