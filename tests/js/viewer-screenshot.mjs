// A screenshot of rec view's page (how docs/viewer.png was made): the first depth stream at position
// FRAME, the pointer over its frame; prints the page's console errors as a JSON list.
//
// usage: node viewer-screenshot.mjs URL OUT.png [FRAME]
import { withChromium } from './chromium.mjs';
const [url, out, frame] = [process.argv[2], process.argv[3], Number(process.argv[4] || 0)];
await withChromium(async (context) => {
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  const depth = await page.evaluate(() => window.viewer.state.streams.findIndex((s) => s.json.kind === 'depth'));
  await page.evaluate(([d, f]) => window.viewer.seekFrame(d, f), [depth, frame]);
  const rect = await page.locator(`#frame-${depth}`).boundingBox();
  await page.mouse.move(rect.x + rect.width * 0.55, rect.y + rect.height * 0.45);
  await page.waitForTimeout(300);
  await page.screenshot({ path: out, fullPage: false });
  console.log(JSON.stringify(errors));
});
