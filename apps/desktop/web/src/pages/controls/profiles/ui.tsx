// The profile and macro parts draw with the Controls page's pieces.

export * from "../ui";
