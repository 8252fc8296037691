// rec view's page: the recording's timeline, the frames of every stream at the cursor's time, values
// under the pointer and a 3D view of the depth frame. Frames arrive as the file's raw pixels and are
// colour-mapped here; nothing is fetched from anywhere but the tool that served this page.
'use strict';

(() => {
  const DROP_COLOUR = '#ff3b3b';
  const GAP_COLOUR = '#ffa726';
  const TICK_COLOUR = '#9fb4d8';
  const CURSOR_COLOUR = '#ffffff';
  const FINDING_COLOUR = '#e040fb';
  const ROW_HEIGHT = 26;
  const AXIS_HEIGHT = 18;
  const LABEL_WIDTH = 0;
  const MAX_CLOUD_POINTS = 65536;
  const CACHE_FRAMES = 8;
  const FETCH_AHEAD = 3;

  const state = {
    recording: null,
    streams: [],      // per stream: json, times (s), view elements, current position, cache...
    start: 0,         // seconds of the earliest frame
    end: 1,           // seconds of the latest frame
    cursor: 0,        // seconds
    selected: 0,      // stream whose frame the arrow keys step and whose metadata is shown
    playing: false,
    marks: [],        // what the timeline drew: {stream, kind, from, to, x0, x1, y}
    stats: { drawn: 0, requestToDrawnMs: [], readMs: [], paintMs: [], cloudMs: [] },
  };

  const $ = (id) => document.getElementById(id);

  function setStatus(text) { $('status').textContent = text; }

  async function getJson(url) {
    const response = await fetch(url, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + (await response.text()).trim());
    return response.json();
  }

  // --- Colour map ------------------------------------------------------------------------------------

  // A polynomial fit of the turbo colour map: perceptually ordered from dark blue through green and
  // yellow to dark red.
  function turbo(x) {
    x = Math.min(1, Math.max(0, x));
    const x2 = x * x, x3 = x2 * x, x4 = x2 * x2, x5 = x4 * x;
    const r = 0.13572138 + 4.61539260 * x - 42.66032258 * x2 + 132.13108234 * x3 - 152.94239396 * x4 + 59.28637943 * x5;
    const g = 0.09140261 + 2.19418839 * x + 4.84296658 * x2 - 14.18503333 * x3 + 4.27729857 * x4 + 2.82956604 * x5;
    const b = 0.10667330 + 12.64194608 * x - 60.58204836 * x2 + 110.36276771 * x3 - 89.90310912 * x4 + 27.34824973 * x5;
    const c = (v) => Math.round(255 * Math.min(1, Math.max(0, v)));
    return [c(r), c(g), c(b)];
  }
  const LUT_SIZE = 1024;
  const LUT = new Uint32Array(LUT_SIZE);  // ABGR words for ImageData on little-endian machines
  for (let i = 0; i < LUT_SIZE; ++i) {
    const [r, g, b] = turbo(i / (LUT_SIZE - 1));
    LUT[i] = (255 << 24 | b << 16 | g << 8 | r) >>> 0;
  }

  // --- Geometry of a stream's values -------------------------------------------------------------------

  // Depth in metres of a raw value, or null where the pixel holds no measurement or no projection is known.
  function metres(stream, value) {
    const p = stream.json.projection;
    if (!p || value === 0) return null;
    if (stream.json.kind === 'depth') return value * p.metresPerDepthUnit;
    if (stream.json.kind === 'disparity') {
      const d = (value + p.disparityOffset) * p.pixelsPerDisparityUnit;
      return d > 0 ? p.fx * p.baselineMetres / d : null;
    }
    return null;
  }

  // The pinhole model of the library's point clouds: x right, y down, z forward, metres.
  function point(stream, u, v, z) {
    const p = stream.json.projection;
    return [(u - p.cx) * z / p.fx, (v - p.cy) * z / p.fy, z];
  }

  // --- Time ----------------------------------------------------------------------------------------

  // Seconds of every frame of a stream: its timestamps, else its frame indices at the stated or measured
  // rate, else its position at that rate.
  function frameTimes(json, recording) {
    const ticks = recording.ticksPerSecond;
    const rate = json.timing.rate > 0 ? json.timing.rate : (recording.metadata && recording.metadata.FPS) || 30;
    const frames = json.frames;
    const times = new Float64Array(frames.length);
    const hasTimestamps = frames.length > 0 && frames.every((f) => f[1] !== null);
    const hasIndices = frames.length > 0 && frames.every((f) => f[0] !== null);
    for (let i = 0; i < frames.length; ++i) {
      if (hasTimestamps) times[i] = frames[i][1] / ticks;
      else if (hasIndices) times[i] = (frames[i][0] - frames[0][0]) / rate;
      else times[i] = i / rate;
    }
    return { times, hasTimestamps };
  }

  // The position of the stream's frame shown at time t: the frame nearest to t, so that streams whose
  // frames were stamped a little apart still show the frames taken together.
  function positionAt(stream, t) {
    const times = stream.times;
    let low = 0, high = times.length - 1;
    if (high < 0) return -1;
    if (t < times[0]) return 0;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (times[middle] <= t) low = middle; else high = middle - 1;
    }
    return low + 1 < times.length && times[low + 1] - t < t - times[low] ? low + 1 : low;
  }

  // --- Timeline --------------------------------------------------------------------------------------

  function timelineX(t, width) {
    const span = Math.max(state.end - state.start, 1e-9);
    return LABEL_WIDTH + (t - state.start) / span * (width - LABEL_WIDTH - 1);
  }

  function timelineT(x, width) {
    const span = Math.max(state.end - state.start, 1e-9);
    return state.start + (x - LABEL_WIDTH) / (width - LABEL_WIDTH - 1) * span;
  }

  function drawTimeline() {
    const canvas = $('timeline');
    const width = canvas.clientWidth;
    const height = AXIS_HEIGHT + ROW_HEIGHT * Math.max(1, state.streams.length);
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.height = height + 'px';
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#1e2129';
    g.fillRect(0, 0, width, height);
    g.font = '11px system-ui, sans-serif';
    // The axis: seconds from the first frame.
    const span = state.end - state.start;
    const step = niceStep(span / Math.max(2, width / 90));
    g.fillStyle = '#8a90a0';
    g.strokeStyle = '#333845';
    const decimals = Math.max(0, Math.ceil(-Math.log10(step) - 1e-9));
    for (let n = 0; n * step <= span + 1e-9; ++n) {
      const x = timelineX(state.start + n * step, width);
      g.beginPath(); g.moveTo(x + 0.5, 0); g.lineTo(x + 0.5, height); g.stroke();
      g.fillText((n * step).toFixed(decimals) + ' s', x + 3, 12);
    }
    state.marks = [];
    state.streams.forEach((stream, row) => {
      const y = AXIS_HEIGHT + row * ROW_HEIGHT;
      if (row === state.selected) {
        g.fillStyle = 'rgba(90,160,255,0.10)';
        g.fillRect(0, y, width, ROW_HEIGHT);
      }
      // Frames as ticks.
      g.fillStyle = TICK_COLOUR;
      let lastX = -1;
      for (let i = 0; i < stream.times.length; ++i) {
        const x = Math.floor(timelineX(stream.times[i], width));
        if (x !== lastX) g.fillRect(x, y + 8, 1, ROW_HEIGHT - 12);
        lastX = x;
      }
      // Dropped frames (missing indices) in red, between the frames around them; long intervals of
      // streams without indices in orange.
      const frames = stream.json.frames;
      const timing = stream.json.timing;
      const marks = [];
      if (timing.hasIndices && timing.gaps) {
        for (let i = 1; i < frames.length; ++i) {
          if (frames[i][0] - frames[i - 1][0] > 1) {
            marks.push({ kind: 'drop', from: frames[i - 1][0] + 1, to: frames[i][0] - 1, t0: stream.times[i - 1], t1: stream.times[i] });
          }
        }
      } else if (timing.hasTimestamps && timing.medianInterval > 0) {
        for (let i = 1; i < frames.length; ++i) {
          if (stream.times[i] - stream.times[i - 1] > 1.5 * timing.medianInterval) {
            marks.push({ kind: 'gap', from: i - 1, to: i, t0: stream.times[i - 1], t1: stream.times[i] });
          }
        }
      }
      for (const mark of marks) {
        const x0 = timelineX(mark.t0, width), x1 = timelineX(mark.t1, width);
        const left = Math.floor(x0) + 1, right = Math.max(left + 3, Math.ceil(x1));
        g.fillStyle = mark.kind === 'drop' ? DROP_COLOUR : GAP_COLOUR;
        g.fillRect(left, y + 3, right - left, ROW_HEIGHT - 6);
        state.marks.push({ stream: row, kind: mark.kind, from: mark.from, to: mark.to,
          x0: left, x1: right, y0: y + 3, y1: y + ROW_HEIGHT - 3 });
      }
      g.fillStyle = '#d8dbe2';
      g.fillText(stream.json.name, 4, y + 12);
    });
    // rec check's findings, when the recording came with them.
    for (const finding of findingsOf(state.recording)) {
      const stream = state.streams[finding.stream];
      if (!stream || finding.frame === null || !(finding.frame in stream.times)) continue;
      const x = timelineX(stream.times[finding.frame], width);
      const y = AXIS_HEIGHT + finding.stream * ROW_HEIGHT;
      g.fillStyle = FINDING_COLOUR;
      g.beginPath(); g.moveTo(x - 5, y); g.lineTo(x + 5, y); g.lineTo(x, y + 7); g.fill();
    }
    // The cursor.
    const cx = Math.round(timelineX(state.cursor, width)) + 0.5;
    g.strokeStyle = CURSOR_COLOUR;
    g.beginPath(); g.moveTo(cx, 0); g.lineTo(cx, height); g.stroke();
  }

  function niceStep(raw) {
    const power = Math.pow(10, Math.floor(Math.log10(Math.max(raw, 1e-6))));
    for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
    return 10 * power;
  }

  function gapText(gaps) {
    return gaps.map((g) => (g[0] === g[1] ? String(g[0]) : g[0] + '-' + g[1])).join(', ');
  }

  function describeTimeline() {
    const list = $('timeline-summary');
    list.textContent = '';
    for (const stream of state.streams) {
      const t = stream.json.timing;
      let text = stream.json.name + ': ' + t.frames + ' frames';
      if (t.hasIndices) {
        text += ', index ' + t.firstIndex + ' to ' + t.lastIndex + ', ' + t.dropped + ' dropped';
        if (t.gaps.length) text += ' (' + gapText(t.gaps) + ')';
      }
      if (t.hasTimestamps) {
        text += ', ' + t.rate.toFixed(2) + ' frames/s, interval median ' + (t.medianInterval * 1000).toFixed(1) +
          ' ms, 99th percentile ' + (t.percentile99Interval * 1000).toFixed(1) + ' ms';
      }
      const item = document.createElement('li');
      item.textContent = text;
      item.dataset.stream = stream.json.id;
      list.appendChild(item);
    }
  }

  // --- Findings --------------------------------------------------------------------------------------

  function findingsOf(recording) {
    return recording && Array.isArray(recording.findings) ? recording.findings : [];
  }

  function listFindings() {
    const list = $('findings');
    list.textContent = '';
    if (!Array.isArray(state.recording.findings)) {
      const item = document.createElement('li');
      item.textContent = 'the recording was not checked (rec view --no-check, or the check could not run)';
      list.appendChild(item);
      return;
    }
    if (state.recording.findings.length === 0) {
      const item = document.createElement('li');
      item.textContent = 'rec check found nothing';
      list.appendChild(item);
    }
    for (const finding of state.recording.findings) {
      const item = document.createElement('li');
      item.textContent = finding.kind + (finding.streamName ? ' (' + finding.streamName + ')' : '') + ': ' + finding.message;
      const stream = state.streams[finding.stream];
      if (stream && finding.frame !== null && finding.frame in stream.times) {
        item.className = 'clickable';
        item.title = 'show frame ' + (finding.frame + 1) + ' of ' + stream.json.name;
        item.dataset.stream = finding.stream;
        item.dataset.frame = finding.frame;
        item.addEventListener('click', () => { select(finding.stream); seek(stream.times[finding.frame]); });
      }
      list.appendChild(item);
    }
  }

  // --- Frames ----------------------------------------------------------------------------------------

  function buildView(stream) {
    const json = stream.json;
    const view = document.createElement('div');
    view.className = 'view';
    view.id = 'view-' + json.id;
    const title = document.createElement('h3');
    view.appendChild(title);
    const canvas = document.createElement('canvas');
    canvas.className = 'frame';
    canvas.id = 'frame-' + json.id;
    canvas.width = json.width;
    canvas.height = json.height;
    view.appendChild(canvas);
    const readout = document.createElement('div');
    readout.className = 'readout';
    readout.id = 'readout-' + json.id;
    view.appendChild(readout);
    stream.view = view;
    stream.title = title;
    stream.canvas = canvas;
    stream.readout = readout;
    stream.context = canvas.getContext('2d');
    stream.image = stream.context.createImageData(json.width, json.height);
    if (json.kind === 'depth' || json.kind === 'disparity') buildRange(stream);
    if (json.kind === 'none') {
      const note = document.createElement('div');
      note.className = 'note';
      note.textContent = 'frames of format ' + (json.format.name || json.format.number) + ' are not drawn';
      view.appendChild(note);
    }
    canvas.addEventListener('mousemove', (event) => readValue(stream, event));
    canvas.addEventListener('mouseleave', () => { stream.pointer = null; stream.readout.textContent = ''; });
    view.addEventListener('mousedown', () => select(json.id));
    $('views').appendChild(view);
  }

  function buildRange(stream) {
    const id = stream.json.id;
    const box = document.createElement('div');
    box.innerHTML =
      '<canvas class="colourbar" width="256" height="1"></canvas>' +
      '<div class="scale"><span class="scale-min"></span><span class="scale-unit"></span><span class="scale-max"></span></div>' +
      '<div class="range">range <input type="number" class="range-min" id="range-min-' + id + '">' +
      ' to <input type="number" class="range-max" id="range-max-' + id + '">' +
      ' <label><input type="checkbox" class="range-auto" id="range-auto-' + id + '" checked> auto (1st to 99th percentile)</label></div>';
    stream.view.appendChild(box);
    const bar = box.querySelector('.colourbar').getContext('2d');
    const strip = bar.createImageData(256, 1);
    for (let i = 0; i < 256; ++i) {
      const [r, g, b] = turbo(i / 255);
      strip.data.set([r, g, b, 255], i * 4);
    }
    bar.putImageData(strip, 0, 0);
    stream.range = { auto: true, min: 0, max: 1,
      minInput: box.querySelector('.range-min'), maxInput: box.querySelector('.range-max'),
      autoInput: box.querySelector('.range-auto'),
      minLabel: box.querySelector('.scale-min'), maxLabel: box.querySelector('.scale-max'),
      unitLabel: box.querySelector('.scale-unit') };
    const changed = () => {
      const min = Number(stream.range.minInput.value), max = Number(stream.range.maxInput.value);
      if (Number.isFinite(min) && Number.isFinite(max) && max > min) {
        stream.range.auto = false;
        stream.range.autoInput.checked = false;
        stream.range.min = min;
        stream.range.max = max;
        redraw(stream);
      }
    };
    stream.range.minInput.addEventListener('change', changed);
    stream.range.maxInput.addEventListener('change', changed);
    stream.range.autoInput.addEventListener('change', () => {
      stream.range.auto = stream.range.autoInput.checked;
      redraw(stream);
    });
  }

  // The 1st and 99th percentiles of the frame's non-zero values, from at most 65536 samples.
  function percentiles(values) {
    const step = Math.max(1, Math.floor(values.length / 65536));
    const samples = [];
    for (let i = 0; i < values.length; i += step) if (values[i] !== 0) samples.push(values[i]);
    if (samples.length === 0) return [0, 1];
    const sorted = Uint16Array.from(samples).sort();
    const low = sorted[Math.floor(0.01 * (sorted.length - 1))];
    const high = sorted[Math.ceil(0.99 * (sorted.length - 1))];
    return [low, high > low ? high : low + 1];
  }

  // Puts the frame's pixels into the stream's canvas.
  function paint(stream) {
    const frame = stream.frame;
    if (!frame) return;
    const json = stream.json;
    const out = new Uint32Array(stream.image.data.buffer);
    const bytes = frame.bytes;
    const count = json.width * json.height;
    switch (json.kind) {
      case 'depth':
      case 'disparity': {
        const values = frame.values;
        const range = stream.range;
        if (range.auto) {
          [range.min, range.max] = percentiles(values);
          range.minInput.value = range.min;
          range.maxInput.value = range.max;
        }
        const scale = (LUT_SIZE - 1) / Math.max(range.max - range.min, 1e-9);
        const min = range.min;
        for (let i = 0; i < count; ++i) {
          const v = values[i];
          if (v === 0) { out[i] = 0xff000000; continue; }
          let k = ((v - min) * scale) | 0;
          k = k < 0 ? 0 : k >= LUT_SIZE ? LUT_SIZE - 1 : k;
          out[i] = LUT[k];
        }
        range.minLabel.textContent = describeValue(stream, range.min);
        range.maxLabel.textContent = describeValue(stream, range.max);
        range.unitLabel.textContent = json.kind === 'depth' ? 'depth' : 'disparity';
        break;
      }
      case 'rgb': case 'bgr': case 'rgba': case 'bgra': {
        const size = json.kind.length;
        const red = json.kind[0] === 'r' ? 0 : 2, blue = 2 - red;
        for (let i = 0, j = 0; i < count; ++i, j += size) {
          out[i] = (255 << 24 | bytes[j + blue] << 16 | bytes[j + 1] << 8 | bytes[j + red]) >>> 0;
        }
        break;
      }
      case 'grey8':
        for (let i = 0; i < count; ++i) { const v = bytes[i]; out[i] = (255 << 24 | v << 16 | v << 8 | v) >>> 0; }
        break;
      case 'grey16': {
        const values = frame.values;
        let max = 1;
        for (let i = 0; i < count; ++i) if (values[i] > max) max = values[i];
        for (let i = 0; i < count; ++i) { const v = (values[i] * 255 / max) | 0; out[i] = (255 << 24 | v << 16 | v << 8 | v) >>> 0; }
        break;
      }
      default:
        return;
    }
    stream.context.putImageData(stream.image, 0, 0);
  }

  function describeValue(stream, value) {
    const m = metres(stream, value);
    return m === null ? String(value) : value + ' (' + m.toFixed(3) + ' m)';
  }

  function redraw(stream) {
    paint(stream);
    if (stream.pointer) readValue(stream, stream.pointer);
    if (stream === cloudStream()) scheduleCloud();
  }

  // The raw value under the pointer, with its depth and 3-D point where the stream has them.
  function readValue(stream, event) {
    stream.pointer = { offsetX: event.offsetX, offsetY: event.offsetY };
    const frame = stream.frame;
    const json = stream.json;
    if (!frame) return;
    const canvas = stream.canvas;
    const u = Math.min(json.width - 1, Math.max(0, Math.floor(event.offsetX * json.width / canvas.clientWidth)));
    const v = Math.min(json.height - 1, Math.max(0, Math.floor(event.offsetY * json.height / canvas.clientHeight)));
    const i = v * json.width + u;
    let text = 'u ' + u + ', v ' + v + ': ';
    if (frame.values) {
      const value = frame.values[i];
      text += 'raw ' + value;
      const z = metres(stream, value);
      if (z !== null) {
        const [x, y] = point(stream, u, v, z);
        text += ', depth ' + z.toFixed(4) + ' m, point (' + x.toFixed(4) + ', ' + y.toFixed(4) + ', ' + z.toFixed(4) + ') m';
      } else if (value === 0) {
        text += ' (no measurement)';
      } else if (json.projectionError) {
        text += ' (no depth: ' + json.projectionError + ')';
      }
    } else {
      const size = json.bytesPerPixel;
      const raw = Array.from(frame.bytes.subarray(i * size, i * size + size));
      text += json.kind + ' ' + raw.join(', ');
    }
    stream.readout.textContent = text;
  }

  // Fetches one frame's pixels; resolves with the frame and its timings. Requests already made (shown,
  // or fetched ahead) are shared.
  function loadFrame(stream, position, ahead) {
    const cached = stream.cache.get(position);
    if (cached) return cached;
    const started = performance.now();
    const promise = (async () => {
      const response = await fetch('api/frame?stream=' + stream.json.id + '&frame=' + position, { credentials: 'same-origin' });
      if (!response.ok) throw new Error('frame ' + position + ' of ' + stream.json.name + ': ' + (await response.text()).trim());
      const buffer = await response.arrayBuffer();
      const timing = /read;dur=([0-9.]+)/.exec(response.headers.get('Server-Timing') || '');
      return {
        position,
        bytes: new Uint8Array(buffer),
        values: Number(response.headers.get('X-Frame-Bytes-Per-Pixel')) === 2 ? new Uint16Array(buffer) : null,
        index: response.headers.get('X-Frame-Index'),
        timestamp: response.headers.get('X-Frame-Timestamp'),
        started,
        ahead,
        readMs: timing ? Number(timing[1]) : NaN,
      };
    })();
    promise.catch(() => stream.cache.delete(position));
    stream.cache.set(position, promise);
    // The oldest requests go first, never the one wanted now.
    for (const key of stream.cache.keys()) {
      if (stream.cache.size <= CACHE_FRAMES) break;
      if (key !== stream.wanted) stream.cache.delete(key);
    }
    return promise;
  }

  // The next frames in the direction the cursor last moved, so that scrubbing and playing find them
  // on their way already.
  function fetchAhead(stream, position) {
    const direction = stream.direction || 1;
    for (let k = 1; k <= FETCH_AHEAD; ++k) {
      const next = position + k * direction;
      if (next < 0 || next >= stream.times.length || stream.cache.has(next)) continue;
      loadFrame(stream, next, true).catch(() => {});
    }
  }

  // Shows the stream's frame at the cursor; while a request is on its way, a newer wish replaces the
  // older one, so that scrubbing never queues up frames nobody will see.
  function want(stream, position) {
    if (position !== stream.wanted && stream.wanted >= 0) stream.direction = Math.sign(position - stream.wanted) || stream.direction;
    stream.wanted = position;
    if (stream.loading || position < 0) return stream.drawn;
    stream.loading = true;
    stream.drawn = (async () => {
      try {
        while (stream.wanted !== (stream.frame && stream.frame.position)) {
          const target = stream.wanted;
          const frame = await loadFrame(stream, target, false);
          if (stream.wanted !== target && stream.frame) continue;
          stream.frame = frame;
          const paintStart = performance.now();
          paint(stream);
          const drawnAt = performance.now();
          state.stats.paintMs.push(drawnAt - paintStart);
          if (!frame.ahead && !frame.counted) {
            frame.counted = true;
            state.stats.requestToDrawnMs.push(drawnAt - frame.started);
            state.stats.readMs.push(frame.readMs);
          }
          state.stats.drawn += 1;
          describeFrame(stream);
          if (stream.pointer) readValue(stream, stream.pointer);
          if (stream === cloudStream()) scheduleCloud();
          if (stream.json.id === state.selected) showMetadata(stream);
          fetchAhead(stream, frame.position);
        }
        setStatus('');
      } catch (error) {
        setStatus(String(error.message || error));
      } finally {
        stream.loading = false;
      }
    })();
    return stream.drawn;
  }

  function describeFrame(stream) {
    const frame = stream.frame;
    const json = stream.json;
    stream.title.textContent = json.name + ' · ' + json.width + ' x ' + json.height + ' · frame ' +
      (frame.position + 1) + ' of ' + json.frames.length + (frame.index !== null ? ' (index ' + frame.index + ')' : '');
  }

  // --- Cursor, selection, playing -------------------------------------------------------------------

  function seek(t) {
    state.cursor = Math.min(state.end, Math.max(state.start, t));
    const promises = state.streams.map((stream) => want(stream, positionAt(stream, state.cursor)));
    drawTimeline();
    describeCursor();
    return Promise.all(promises);
  }

  function describeCursor() {
    const stream = state.streams[state.selected];
    if (!stream) return;
    const position = positionAt(stream, state.cursor);
    const index = stream.json.frames[position] ? stream.json.frames[position][0] : null;
    $('cursor-info').textContent = 't = ' + (state.cursor - state.start).toFixed(3) + ' s · ' + stream.json.name +
      ': frame ' + (position + 1) + ' of ' + stream.times.length + (index !== null ? ', index ' + index : '');
  }

  function select(id) {
    if (!state.streams[id] || state.selected === id) return;
    state.selected = id;
    state.streams.forEach((s) => s.view.classList.toggle('selected', s.json.id === id));
    drawTimeline();
    describeCursor();
    showMetadata(state.streams[id]);
    showCalibration();
    scheduleCloud();
  }

  // Steps the selected stream by whole frames.
  function step(delta) {
    const stream = state.streams[state.selected];
    if (!stream || !stream.times.length) return Promise.resolve();
    const position = Math.min(stream.times.length - 1, Math.max(0, positionAt(stream, state.cursor) + delta));
    return seek(stream.times[position]);
  }

  function togglePlay() {
    state.playing = !state.playing;
    $('play').innerHTML = state.playing ? '&#10074;&#10074; pause' : '&#9654; play';
    if (!state.playing) {
      showMetadata(state.streams[state.selected]);
      return;
    }
    if (state.cursor >= state.end) seek(state.start);
    let last = performance.now();
    const tick = (now) => {
      if (!state.playing) return;
      const next = state.cursor + (now - last) / 1000;
      last = now;
      if (next >= state.end) { seek(state.end); togglePlay(); return; }
      seek(next);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }

  function bindTimeline() {
    const canvas = $('timeline');
    let dragging = false;
    const at = (event) => {
      const rect = canvas.getBoundingClientRect();
      return timelineT(event.clientX - rect.left, rect.width);
    };
    canvas.addEventListener('mousedown', (event) => {
      dragging = true;
      canvas.focus();
      const row = Math.floor((event.offsetY - AXIS_HEIGHT) / ROW_HEIGHT);
      if (row >= 0 && row < state.streams.length) select(row);
      seek(at(event));
    });
    window.addEventListener('mousemove', (event) => { if (dragging) seek(at(event)); });
    window.addEventListener('mouseup', () => { dragging = false; });
    document.addEventListener('keydown', (event) => {
      // Typing in the range boxes, or space on the focused play button (which clicks it), is not a step.
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLButtonElement) return;
      if (event.key === 'ArrowRight') { step(1); event.preventDefault(); }
      else if (event.key === 'ArrowLeft') { step(-1); event.preventDefault(); }
      else if (event.key === 'Home') { seek(state.start); event.preventDefault(); }
      else if (event.key === 'End') { seek(state.end); event.preventDefault(); }
      else if (event.key === ' ') { togglePlay(); event.preventDefault(); }
    });
    $('play').addEventListener('click', togglePlay);
    window.addEventListener('resize', () => drawTimeline());
  }

  // --- Metadata and calibration ----------------------------------------------------------------------

  let metadataRequest = 0;
  async function showMetadata(stream) {
    if (!stream || !stream.frame || state.playing) return;
    const request = ++metadataRequest;
    const position = stream.frame.position;
    try {
      const meta = await getJson('api/meta?stream=' + stream.json.id + '&frame=' + position);
      if (request !== metadataRequest) return;
      $('meta-frame').textContent = stream.json.name + ', ' + meta.file;
      const body = $('metadata').tBodies[0];
      body.textContent = '';
      for (const attribute of meta.attributes) {
        const row = body.insertRow();
        for (const text of [attribute.name, attribute.tag, formatValue(attribute.value), attribute.unit]) {
          row.insertCell().textContent = text;
        }
      }
    } catch (error) {
      setStatus(String(error.message || error));
    }
  }

  function formatValue(value) {
    if (Array.isArray(value)) return '(' + value.map(formatValue).join(', ') + ')';
    if (typeof value === 'number' && !Number.isInteger(value)) return String(Number(value.toPrecision(9)));
    return String(value);
  }

  function showRecordingMetadata() {
    const box = $('recording-meta');
    const meta = state.recording.metadata;
    if (!meta) { box.textContent = 'no complete RecordingMetaData.xml'; return; }
    const table = document.createElement('table');
    for (const [name, value] of Object.entries(meta)) {
      if (name === 'ConfigIreg' || name === 'DeviceData') continue;
      const row = table.insertRow();
      row.insertCell().textContent = 'recording ' + name;
      row.insertCell().textContent = String(value);
    }
    box.textContent = '';
    box.appendChild(table);
  }

  function showCalibration() {
    const box = $('calibration');
    const calibration = state.recording.calibration;
    const stream = state.streams[state.selected];
    box.textContent = '';
    const note = document.createElement('p');
    const projection = stream && stream.json.projection;
    note.textContent = projection
      ? 'points of ' + stream.json.name + ' from the ' + projection.source + ': fx ' + projection.fx + ', fy ' + projection.fy +
        ', cx ' + projection.cx + ', cy ' + projection.cy
      : stream && stream.json.projectionError ? 'no points for ' + stream.json.name + ': ' + stream.json.projectionError : '';
    box.appendChild(note);
    if (!calibration) {
      const none = document.createElement('p');
      none.textContent = 'no calibration: the recording folder holds none and --calib was not given';
      box.appendChild(none);
      return;
    }
    const source = document.createElement('p');
    source.textContent = 'from ' + state.recording.calibrationSource;
    box.appendChild(source);
    const pre = document.createElement('pre');
    const sensor = stream && stream.json.calibrationSensor;
    const record = (calibration.sensors || []).find((s) => s.index === sensor);
    const shown = record ? { sensor: record, baselines: calibration.baselines } : calibration;
    source.textContent += record ? ', sensor ' + sensor + ' (the frames\' left sensor)' : ', every sensor';
    pre.textContent = JSON.stringify(shown, null, 1);
    box.appendChild(pre);
  }

  // --- 3D points -------------------------------------------------------------------------------------

  const cloud = { gl: null, program: null, buffer: null, count: 0, yaw: 0.5, pitch: 0.3, distance: 3, centre: [0, 0, 1] };

  function cloudStream() {
    const selected = state.streams[state.selected];
    const usable = (s) => s && s.json.projection && (s.json.kind === 'depth' || s.json.kind === 'disparity');
    return usable(selected) ? selected : state.streams.find(usable);
  }

  function initCloud() {
    const canvas = $('cloud');
    const gl = canvas.getContext('webgl', { preserveDrawingBuffer: true, antialias: false });
    if (!gl) { $('cloud-info').textContent = 'WebGL is not available'; return; }
    const compile = (type, source) => {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
      return shader;
    };
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER,
      'attribute vec3 position; attribute vec3 colour; uniform mat4 transform; varying vec3 vColour;' +
      'void main() { gl_Position = transform * vec4(position, 1.0); gl_PointSize = 2.0; vColour = colour; }'));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER,
      'precision mediump float; varying vec3 vColour; void main() { gl_FragColor = vec4(vColour, 1.0); }'));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    cloud.gl = gl;
    cloud.program = program;
    cloud.buffer = gl.createBuffer();
    let drag = null;
    canvas.addEventListener('mousedown', (event) => { drag = { x: event.clientX, y: event.clientY }; });
    window.addEventListener('mouseup', () => { drag = null; });
    window.addEventListener('mousemove', (event) => {
      if (!drag) return;
      cloud.yaw += (event.clientX - drag.x) * 0.01;
      cloud.pitch = Math.max(-1.5, Math.min(1.5, cloud.pitch + (event.clientY - drag.y) * 0.01));
      drag = { x: event.clientX, y: event.clientY };
      renderCloud();
    });
    canvas.addEventListener('wheel', (event) => {
      cloud.distance = Math.max(0.05, cloud.distance * Math.exp(event.deltaY * 0.001));
      renderCloud();
      event.preventDefault();
    }, { passive: false });
  }

  // The 3D view follows the frames at the pace the screen is drawn: while scrubbing, frames that were
  // replaced before the next screen refresh never have their points made.
  function scheduleCloud() {
    if (cloud.scheduled) return;
    cloud.scheduled = true;
    requestAnimationFrame(() => {
      cloud.scheduled = false;
      const started = performance.now();
      drawCloudFrame();
      state.stats.cloudMs.push(performance.now() - started);
    });
  }

  // The depth frame's points, every step-th pixel in both directions so that at most 65536 remain,
  // coloured by depth with the stream's range.
  function drawCloudFrame() {
    const stream = cloudStream();
    if (!cloud.gl || !stream || !stream.frame) return;
    const json = stream.json;
    const values = stream.frame.values;
    const stepSize = Math.max(1, Math.ceil(Math.sqrt(json.width * json.height / MAX_CLOUD_POINTS)));
    if (!cloud.data) cloud.data = new Float32Array(MAX_CLOUD_POINTS * 6);
    const data = cloud.data;
    const range = stream.range;
    const scale = (LUT_SIZE - 1) / Math.max(range.max - range.min, 1e-9);
    const p = json.projection;
    let count = 0, sumZ = 0;
    for (let v = 0; v < json.height; v += stepSize) {
      for (let u = 0; u < json.width; u += stepSize) {
        const value = values[v * json.width + u];
        const z = metres(stream, value);
        if (z === null || !Number.isFinite(z)) continue;
        let k = ((value - range.min) * scale) | 0;
        k = k < 0 ? 0 : k >= LUT_SIZE ? LUT_SIZE - 1 : k;
        const colour = LUT[k];
        const o = count * 6;
        data[o] = (u - p.cx) * z / p.fx;
        data[o + 1] = (v - p.cy) * z / p.fy;
        data[o + 2] = z;
        data[o + 3] = (colour & 255) / 255;
        data[o + 4] = (colour >>> 8 & 255) / 255;
        data[o + 5] = (colour >>> 16 & 255) / 255;
        sumZ += z;
        ++count;
      }
    }
    cloud.count = count;
    const fresh = cloud.stream !== stream;
    cloud.stream = stream;
    if (fresh && count > 0) {
      cloud.centre = [0, 0, sumZ / count];
      cloud.distance = Math.max(0.2, cloud.centre[2] * 1.5);
    }
    const gl = cloud.gl;
    gl.bindBuffer(gl.ARRAY_BUFFER, cloud.buffer);
    gl.bufferData(gl.ARRAY_BUFFER, data.subarray(0, count * 6), gl.DYNAMIC_DRAW);
    cloud.frame = stream.frame.position;
    $('cloud-info').textContent = json.name + ', ' + count + ' points (every ' + stepSize + ' pixel' + (stepSize > 1 ? 's' : '') + ')';
    renderCloud();
  }

  function multiply(a, b) {
    const out = new Float32Array(16);
    for (let c = 0; c < 4; ++c) for (let r = 0; r < 4; ++r) {
      let sum = 0;
      for (let k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = sum;
    }
    return out;
  }

  function renderCloud() {
    const gl = cloud.gl;
    if (!gl) return;
    const canvas = gl.canvas;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    if (cloud.count === 0) return;
    gl.enable(gl.DEPTH_TEST);
    // Column-major matrices: the camera orbits the centre of the points; y and z of the camera frame are
    // turned so that down in the frame is down on the screen.
    const [cx, cy, cz] = cloud.centre;
    const toCentre = new Float32Array([1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -cx, cy, cz, 1]);
    const cy1 = Math.cos(cloud.yaw), sy = Math.sin(cloud.yaw), cp = Math.cos(cloud.pitch), sp = Math.sin(cloud.pitch);
    const yaw = new Float32Array([cy1, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy1, 0, 0, 0, 0, 1]);
    const pitch = new Float32Array([1, 0, 0, 0, 0, cp, sp, 0, 0, -sp, cp, 0, 0, 0, 0, 1]);
    const back = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -cloud.distance, 1]);
    const near = 0.01, far = 100, f = 1 / Math.tan(Math.PI / 6), aspect = canvas.width / canvas.height;
    const perspective = new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0, 2 * far * near / (near - far), 0]);
    const transform = multiply(perspective, multiply(back, multiply(pitch, multiply(yaw, toCentre))));
    gl.useProgram(cloud.program);
    gl.uniformMatrix4fv(gl.getUniformLocation(cloud.program, 'transform'), false, transform);
    gl.bindBuffer(gl.ARRAY_BUFFER, cloud.buffer);
    const position = gl.getAttribLocation(cloud.program, 'position');
    const colour = gl.getAttribLocation(cloud.program, 'colour');
    gl.enableVertexAttribArray(position);
    gl.vertexAttribPointer(position, 3, gl.FLOAT, false, 24, 0);
    gl.enableVertexAttribArray(colour);
    gl.vertexAttribPointer(colour, 3, gl.FLOAT, false, 24, 12);
    gl.drawArrays(gl.POINTS, 0, cloud.count);
  }

  // --- Start -----------------------------------------------------------------------------------------

  async function start() {
    const recording = await getJson('api/recording');
    state.recording = recording;
    $('title').textContent = recording.folder;
    document.title = 'rec view · ' + recording.folder;
    const total = recording.streams.reduce((n, s) => n + s.frames.length, 0);
    $('summary').textContent = total + ' frames in ' + recording.streams.length + ' streams' +
      (recording.unreadable.length ? ', ' + recording.unreadable.length + ' unreadable files' : '');
    let earliest = Infinity, latest = -Infinity;
    for (const json of recording.streams) {
      const { times, hasTimestamps } = frameTimes(json, recording);
      const stream = { json, times, hasTimestamps, cache: new Map(), frame: null, wanted: -1, loading: false, drawn: Promise.resolve() };
      state.streams.push(stream);
      if (times.length) { earliest = Math.min(earliest, times[0]); latest = Math.max(latest, times[times.length - 1]); }
    }
    // Streams timed by their indices alone start where the timestamped ones start.
    const timed = state.streams.filter((s) => s.hasTimestamps && s.times.length);
    const base = timed.length ? Math.min(...timed.map((s) => s.times[0])) : 0;
    for (const stream of state.streams) {
      if (!stream.hasTimestamps) for (let i = 0; i < stream.times.length; ++i) stream.times[i] += base;
    }
    earliest = Infinity; latest = -Infinity;
    for (const stream of state.streams) {
      if (stream.times.length) { earliest = Math.min(earliest, stream.times[0]); latest = Math.max(latest, stream.times[stream.times.length - 1]); }
    }
    state.start = Number.isFinite(earliest) ? earliest : 0;
    state.end = Number.isFinite(latest) && latest > state.start ? latest : state.start + 1;
    state.cursor = state.start;
    state.streams.forEach(buildView);
    state.selected = -1;
    select(0);
    describeTimeline();
    listFindings();
    showRecordingMetadata();
    showCalibration();
    bindTimeline();
    try { initCloud(); } catch (error) { $('cloud-info').textContent = 'WebGL: ' + error.message; }
    await seek(state.start);
    document.body.dataset.ready = 'true';
  }

  // For tests and the benchmark: what was drawn where, and a way to wait for a frame to be drawn.
  window.viewer = {
    state,
    seekFrame: (stream, position) => { select(stream); return seek(state.streams[stream].times[position]); },
    step,
    marks: () => state.marks,
    cloudPoints: () => cloud.count,
    cloudFrame: () => cloud.frame,
    timelineX: (t) => timelineX(t, $('timeline').clientWidth),
  };

  start().catch((error) => setStatus('cannot show the recording: ' + (error.message || error)));
})();
