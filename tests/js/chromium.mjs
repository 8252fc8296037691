// Debian's chromium, headless, driven over the DevTools protocol by playwright-core (which downloads no
// browser): a fresh profile each time, and nothing that reaches out to the network by itself.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // WebGL on the CPU: there is no GPU in a headless run.
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
];

// Runs body(browser) with a fresh profile folder, removed afterwards.
export async function withChromium(body) {
  if (!existsSync(CHROMIUM)) throw new Error(CHROMIUM + ' is missing');
  const profile = mkdtempSync(join(tmpdir(), 'tovcommon-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: FLAGS,
    viewport: { width: 1600, height: 1000 },
  });
  try {
    return await body(context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
