// The bars that stay at the top of the window while the page scrolls under
// them: the header, and a page's section tabs below it. The browser brings
// whatever takes focus into sight (Tab, Shift+Tab, focus given back), but it
// counts the whole window as sight and would stop with the element under a
// bar. How far down the bars reach is measured here and handed to the page's
// scroller as its scroll padding (main.css), which the browser's own focus
// scrolling and scrollIntoView keep clear of. It is measured, not assumed:
// the section tabs wrap onto a second row in a narrow window.

const bars = new Set<HTMLElement>();
let watcher: ResizeObserver | null = null;

// Where the bars end, as main.css reads it.
const PROPERTY = "--sticky-bars-bottom";

// The lowest edge any bar has while it sticks: its place from the window's
// top plus its height.
function measure(): void {
  let bottom = 0;
  for (const bar of bars) {
    const top = Number.parseFloat(getComputedStyle(bar).top);
    bottom = Math.max(bottom, (Number.isFinite(top) ? top : 0) + bar.getBoundingClientRect().height);
  }
  document.documentElement.style.setProperty(PROPERTY, `${bottom}px`);
}

// A ref for an element that sticks to the window's top while shown.
export function stickyBar(bar: HTMLElement | null): (() => void) | undefined {
  if (bar === null) return undefined;
  watcher ??= new ResizeObserver(measure);
  bars.add(bar);
  // Calls back at once with the bar's first size, and at every change.
  watcher.observe(bar);
  return () => {
    bars.delete(bar);
    watcher?.unobserve(bar);
    measure();
  };
}
