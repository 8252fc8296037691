// Drives rec view's page in headless chromium through one stream and prints one JSON line of figures:
// - scrubbing: stepping frame by frame, forwards then backwards, each step waiting until the frame is
//   drawn: frames displayed per second (the page fetches ahead in the direction of travel);
// - jumping to frames far apart with the page's cache emptied first, so that nothing fetched ahead helps: the time from each frame's request to
//   its drawn frame and the tool's own read of that frame (its Server-Timing header).
//
// usage: node bench/viewer_scrub.mjs URL STREAM PASSES JUMPS
import { withChromium } from '../tests/js/chromium.mjs';

const [url, stream, passes, jumps] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4] || 1), Number(process.argv[5] || 8)];

const result = await withChromium(async (context) => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  const figures = await page.evaluate(async ([streamNumber, passCount, jumpCount]) => {
    const viewer = window.viewer;
    const stats = viewer.state.stats;
    const clear = () => { for (const list of Object.values(stats)) if (Array.isArray(list)) list.length = 0; };
    const frames = viewer.state.streams[streamNumber].times.length;
    clear();
    const start = performance.now();
    let shown = 0;
    for (let pass = 0; pass < passCount; ++pass) {
      for (let i = 1; i < frames; ++i) {
        await viewer.seekFrame(streamNumber, pass % 2 === 0 ? i : frames - 1 - i);
        ++shown;
      }
    }
    const seconds = (performance.now() - start) / 1000;
    const scrub = { paintMs: [...stats.paintMs], cloudMs: [...stats.cloudMs] };
    clear();
    // Half the recording apart each time, with a pause that lets the frames fetched ahead arrive.
    let position = 0;
    for (let j = 0; j < jumpCount; ++j) {
      position = (position + Math.floor(frames / 2) + 1) % frames;
      await new Promise((resolve) => setTimeout(resolve, 50));
      viewer.state.streams[streamNumber].cache.clear();
      await viewer.seekFrame(streamNumber, position);
    }
    return { frames, shown, seconds, scrub, requestToDrawnMs: [...stats.requestToDrawnMs], readMs: [...stats.readMs] };
  }, [stream, passes, jumps]);
  return { ...figures, errors };
});
process.stdout.write(JSON.stringify(result) + '\n');
