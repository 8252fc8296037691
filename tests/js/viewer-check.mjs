// Drives rec view's page in headless chromium as a user would and prints, as one JSON document, what the
// page showed: console errors, the timeline's texts and drop marks (with the colour drawn there), the
// frame shown after scrubbing, pixel colours, the value readout under the pointer and the 3D view's
// lit pixels. The Python test that started the viewer judges them.
//
// usage: node viewer-check.mjs PLAN.json
//   PLAN: {url, screenshot, depthStream, colourStream, frame, pixel: [u, v], range: [min, max]}
import { readFileSync } from 'node:fs';
import { withChromium } from './chromium.mjs';

const plan = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const report = { errors: [], failedRequests: [] };

await withChromium(async (context) => {
  const page = await context.newPage();
  page.on('console', (message) => { if (message.type() === 'error') report.errors.push(message.text()); });
  page.on('pageerror', (error) => report.errors.push(String(error)));
  page.on('response', (response) => { if (response.status() >= 400) report.failedRequests.push(response.url() + ' ' + response.status()); });

  await page.goto(plan.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  report.summary = await page.$$eval('#timeline-summary li', (items) => items.map((item) => item.textContent));

  // The drop marks the timeline drew, each with the colour of the timeline's pixel at its centre.
  report.marks = await page.evaluate(() => {
    const canvas = document.getElementById('timeline');
    const ratio = canvas.width / canvas.clientWidth;
    const g = canvas.getContext('2d');
    return window.viewer.marks().map((mark) => {
      const x = Math.round((mark.x0 + mark.x1) / 2 * ratio), y = Math.round((mark.y0 + mark.y1) / 2 * ratio);
      return { ...mark, colour: Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)) };
    });
  });

  // rec check's findings, and the frame a click on the first one of the depth stream shows.
  report.findings = await page.$$eval('#findings li', (items) => items.map((item) => ({
    text: item.textContent, stream: item.dataset.stream, frame: item.dataset.frame })));
  const finding = report.findings.findIndex((f) => f.stream === String(plan.depthStream) && f.frame !== undefined);
  if (finding >= 0) {
    await page.click(`#findings li:nth-child(${finding + 1})`);
    await page.waitForFunction(([selector, text]) => document.querySelector(selector).textContent.includes(text),
      [`#view-${plan.depthStream} h3`, `frame ${Number(report.findings[finding].frame) + 1} of`], { timeout: 10000 });
    report.findingTitle = await page.textContent(`#view-${plan.depthStream} h3`);
  }

  // Scrubbing: the mouse on the depth stream's row picks it, Home goes to the start, then one arrow key
  // per frame.
  const box = await page.locator('#timeline').boundingBox();
  await page.mouse.click(box.x + 5, box.y + 18 + 26 * plan.depthStream + 13);
  await page.keyboard.press('Home');
  for (let i = 0; i < plan.frame; ++i) await page.keyboard.press('ArrowRight');
  const title = `#view-${plan.depthStream} h3`;
  await page.waitForFunction(([selector, text]) => document.querySelector(selector).textContent.includes(text),
    [title, `frame ${plan.frame + 1} of`], { timeout: 10000 });
  await page.evaluate(() => Promise.all(window.viewer.state.streams.map((s) => s.drawn)));
  report.depthTitle = await page.textContent(title);
  report.colourTitle = await page.textContent(`#view-${plan.colourStream} h3`);
  report.cursor = await page.textContent('#cursor-info');

  // A fixed range, typed in as a user would.
  await page.fill(`#range-min-${plan.depthStream}`, String(plan.range[0]));
  await page.fill(`#range-max-${plan.depthStream}`, String(plan.range[1]));
  await page.press(`#range-max-${plan.depthStream}`, 'Enter');
  await page.locator(`#range-max-${plan.depthStream}`).dispatchEvent('change');

  // The pointer over pixel (u, v) of the depth frame.
  const [u, v] = plan.pixel;
  const frame = page.locator(`#frame-${plan.depthStream}`);
  const rect = await frame.boundingBox();
  const size = await frame.evaluate((canvas) => [canvas.width, canvas.height]);
  await page.mouse.move(rect.x + (u + 0.5) * rect.width / size[0], rect.y + (v + 0.5) * rect.height / size[1]);
  report.readout = await page.textContent(`#readout-${plan.depthStream}`);

  report.pixels = await page.evaluate(([depth, colour, points]) => {
    const at = (id, x, y) => Array.from(document.getElementById(id).getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
    const bar = document.querySelector(`#view-${depth} .colourbar`);
    return {
      depth: points.map(([x, y]) => at(`frame-${depth}`, x, y)),
      colour: points.map(([x, y]) => at(`frame-${colour}`, x, y)),
      barLow: Array.from(bar.getContext('2d').getImageData(0, 0, 1, 1).data.slice(0, 3)),
      barHigh: Array.from(bar.getContext('2d').getImageData(255, 0, 1, 1).data.slice(0, 3)),
    };
  }, [plan.depthStream, plan.colourStream, plan.points]);

  // The 3D view, read back once it shows the frame: how many of its pixels are not the black background.
  await page.waitForFunction((position) => window.viewer.cloudFrame() === position, plan.frame, { timeout: 10000 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  report.cloudPoints = await page.evaluate(() => window.viewer.cloudPoints());
  report.cloudLitPixels = await page.evaluate(() => {
    const source = document.getElementById('cloud');
    const copy = document.createElement('canvas');
    copy.width = source.width;
    copy.height = source.height;
    const g = copy.getContext('2d');
    g.drawImage(source, 0, 0);
    const data = g.getImageData(0, 0, copy.width, copy.height).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 30) ++lit;
    return lit;
  });
  report.metadataRows = await page.$$eval('#metadata tbody tr', (rows) => rows.map((row) => Array.from(row.cells).map((c) => c.textContent)));
  await page.screenshot({ path: plan.screenshot, fullPage: true });

  // A client without the token (Node's own fetch, which has no cookie) is turned away.
  const bare = plan.url.split('?')[0];
  report.withoutTokenStatus = (await fetch(bare + 'api/recording')).status;
});

process.stdout.write(JSON.stringify(report) + '\n');
