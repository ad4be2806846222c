// One page that throws while drawing (a record it did not expect) must not
// blank the window: the sidebar, the header and the notices stay, and the
// page is drawn afresh when the user comes back to it.

import { Component, type ReactNode } from "react";

export class PageBoundary extends Component<{ title: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="mx-auto w-full max-w-[72rem] p-4 sm:p-6" data-page-failed="">
        <h1 tabIndex={-1} data-page-title="" className="m-0 text-2xl font-semibold tracking-tight outline-none">
          {this.props.title}
        </h1>
      </div>
    );
  }
}
