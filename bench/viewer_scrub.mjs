// Scrubs rec view's page through one stream frame by frame in headless chromium, each step waiting until
// the frame is drawn (and the 3D view updated), and prints one JSON line: the frames drawn per second and,
// per frame, the time from the request to the drawn frame and the tool's own read of that frame (its
// Server-Timing header).
//
// usage: node bench/viewer_scrub.mjs URL STREAM PASSES
import { withChromium } from '../tests/js/chromium.mjs';

const [url, stream, passes] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4] || 1)];

const result = await withChromium(async (context) => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return page.evaluate(async ([streamNumber, passCount]) => {
    const viewer = window.viewer;
    const frames = viewer.state.streams[streamNumber].times.length;
    viewer.state.stats.requestToDrawnMs.length = 0;
    for (const list of Object.values(viewer.state.stats)) if (Array.isArray(list)) list.length = 0;
    const start = performance.now();
    let shown = 0;
    for (let pass = 0; pass < passCount; ++pass) {
      // Forwards then backwards, so that no frame is still in the page's small cache.
      for (let i = 1; i < frames; ++i) {
        await viewer.seekFrame(streamNumber, pass % 2 === 0 ? i : frames - 1 - i);
        ++shown;
      }
    }
    const seconds = (performance.now() - start) / 1000;
    return { frames, shown, seconds, ...viewer.state.stats };
  }, [stream, passes]).then((figures) => ({ ...figures, errors }));
});
process.stdout.write(JSON.stringify(result) + '\n');
