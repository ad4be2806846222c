// The lines of text on each drawn device screen as a person sees them: how
// tall the glyphs are, the size they are drawn at, whether the line is cut
// short with an ellipsis, and
// whether what is drawn of it stays inside the screen; with the text the
// screen gives a pointer (its title).

import { until } from "./harness.mjs";

// The least height of a line's glyphs a person reads without leaning in.
export const SCREEN_TEXT_MIN_HEIGHT = 9;

export async function screenLines(page) {
  // Measured once two frames have been drawn, so the sizes are the settled ones.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.locator(".device-visual__screen").evaluateAll((screens) =>
    screens.map((screen) => {
      const box = screen.getBoundingClientRect();
      const inside = (rect) => rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5 && rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5;
      const lines = [];
      const walker = document.createTreeWalker(screen, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        if (node.textContent.trim() === "") continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const glyphs = range.getBoundingClientRect();
        const holder = node.parentElement;
        const cut = holder.scrollWidth > holder.clientWidth && getComputedStyle(holder).textOverflow === "ellipsis";
        // A cut line is drawn only as far as its own box.
        const drawn = cut ? holder.getBoundingClientRect() : glyphs;
        lines.push({ text: node.textContent, height: glyphs.height, px: parseFloat(getComputedStyle(holder).fontSize), cut, inside: inside(drawn) });
      }
      return { title: screen.getAttribute("title"), lines };
    }),
  );
}

// The text the browser gives as a tooltip to what the pointer rests on at
// (x, y): the title of the nearest element, itself or around it, that has
// one (an empty one stops the search, and gives none). Waits until the page
// has taken the pointer there.
export async function tooltipAt(page, x, y) {
  await page.mouse.move(x, y);
  const hovered = () => page.evaluate(([px, py]) => {
    const under = [...document.querySelectorAll(":hover")].at(-1);
    return under !== undefined && under === document.elementFromPoint(px, py);
  }, [x, y]);
  await until(hovered, `the pointer at ${x}, ${y}`);
  return page.evaluate(() => {
    const titled = [...document.querySelectorAll(":hover")].at(-1)?.closest("[title]");
    return titled?.getAttribute("title") || null;
  });
}
