// Words a page breaks across lines although they would fit on a line of
// their own. `selector` names the blocks whose width is a whole line (a list
// of label and value rows, a card): inside them only a word wider than that
// line may break. A break after a hyphen or a slash is a break between words.

export async function brokenWords(page, selector) {
  // Measured once two frames have been drawn, so the layout is the settled one.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate((blocks) => {
    const between = (char) => /[\s\-/]/.test(char);
    const broken = [];
    for (const block of document.querySelectorAll(blocks)) {
      const style = getComputedStyle(block);
      const line = block.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const text = node.textContent;
        // One box per character; the second half of a surrogate pair has none.
        const low = (at) => text.charCodeAt(at) >= 0xdc00 && text.charCodeAt(at) < 0xe000;
        const boxes = Array.from({ length: text.length }, (_, at) => {
          if (low(at)) return null;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, low(at + 1) ? at + 2 : at + 1);
          return range.getBoundingClientRect();
        });
        for (let at = 1; at < text.length; at += 1) {
          const [before, here] = [boxes[at - 1], boxes[at]];
          if (!before || !here || between(text[at - 1]) || /\s/.test(text[at]) || here.top < before.bottom - before.height / 2) continue;
          let start = at;
          while (start > 0 && !between(text[start - 1])) start -= 1;
          let end = at;
          while (end < text.length && !/\s/.test(text[end])) end += 1;
          const width = boxes.slice(start, end).reduce((sum, box) => sum + (box?.width ?? 0), 0);
          if (width <= line) broken.push(`${text.slice(start, at)}|${text.slice(at, end)} (${Math.round(width)} px on a ${Math.round(line)} px line)`);
        }
      }
    }
    return broken;
  }, selector);
}
