// The edited profile's controls: the device drawing to pick a control, and
// the binding rows of the chosen control under its tab.

import { Tabs } from "radix-ui";
import type { ActionCatalogEntry, ConnectionStatus, MacroSpec, ProfileConfig } from "../../contract";
import { texts } from "../../shared";
import { CONTROL_NAMES, DEVICE_CONTROLS, type DeviceControl } from "../../parts/DeviceVisual";
import { ProductArt } from "../../parts/ProductArt";
import { TabList, TabPanel } from "../../main/ui/TabParts";
import { BindingRow } from "./BindingRow";
import { CONTROL_ROWS, bindingRows, type BindingRow as Row } from "./rows";
import type { BindingTests } from "./useBindingTests";

export interface WorkbenchProps {
  profile: ProfileConfig;
  connection: ConnectionStatus | null;
  catalog: readonly ActionCatalogEntry[];
  macros: readonly MacroSpec[];
  control: DeviceControl;
  onControl(control: DeviceControl): void;
  tests: BindingTests;
  onEdit(row: Row): void;
  onReset(row: Row): void;
}

const TAB_TEXT: Record<DeviceControl, string> = {
  knob: texts.controls.controlTabs.knob,
  button1: texts.controls.controlTabs.left,
  button2: texts.controls.controlTabs.middle,
  button3: texts.controls.controlTabs.right,
};

export function Workbench({ profile, connection, catalog, macros, control, onControl, tests, onEdit, onReset }: WorkbenchProps) {
  const rows = bindingRows(profile);
  return (
    <div className="grid gap-4 lg:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
      <div className="flex flex-col gap-3">
        <ProductArt connection={connection} selected={control} onSelect={onControl} profile={profile.name} />
        <p className="m-0 text-sm text-muted-foreground">{texts.controls.selectHint}</p>
        {profile.custom ? <p className="m-0 text-sm text-muted-foreground">{texts.controls.copyOfGeneral}</p> : null}
      </div>
      <div className="flex flex-col gap-3">
        <h3 className="m-0 text-base font-semibold">{texts.controls.chooseControl}</h3>
        <Tabs.Root value={control} onValueChange={(value) => onControl(value as DeviceControl)} className="flex flex-col gap-3">
          <TabList aria-label={texts.controls.chooseControl} className="flex gap-1 rounded-md bg-muted p-1">
            {DEVICE_CONTROLS.map((each) => (
              <Tabs.Trigger
                key={each}
                value={each}
                aria-label={CONTROL_NAMES[each]}
                className="flex-1 rounded-sm px-3 py-1.5 text-sm text-muted-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring data-[state=active]:bg-background data-[state=active]:text-foreground data-[state=active]:shadow-sm"
              >
                {TAB_TEXT[each]}
              </Tabs.Trigger>
            ))}
          </TabList>
          {DEVICE_CONTROLS.map((each) => (
            <TabPanel key={each} value={each}>
              <section aria-label={CONTROL_NAMES[each]} className="flex flex-col gap-2">
                <h4 className="m-0 text-sm font-semibold">{CONTROL_NAMES[each]}</h4>
                <ul className="m-0 flex list-none flex-col gap-2 p-0">
                  {CONTROL_ROWS[each].map((key) => {
                    const row = rows.find((held) => held.key === key) as Row;
                    return (
                      <BindingRow
                        key={key}
                        row={row}
                        connection={connection}
                        catalog={catalog}
                        macros={macros}
                        result={tests.result?.row === key ? tests.result.result : null}
                        countdown={tests.countdown?.row === key ? tests.countdown.seconds : null}
                        onEdit={() => onEdit(row)}
                        onTest={() => row.spec && tests.start(key, row.spec)}
                        onCancelTest={tests.cancel}
                        onReset={() => onReset(row)}
                      />
                    );
                  })}
                </ul>
              </section>
            </TabPanel>
          ))}
        </Tabs.Root>
      </div>
    </div>
  );
}
