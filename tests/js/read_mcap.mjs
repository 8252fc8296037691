// Reads an MCAP file with the format's reference reader (@mcap/core, through the summary's chunk
// indexes) and decodes every message with the ROS 2 CDR reader, then prints one JSON document: the
// header, the schemas, the channels, the statistics and, per message, its channel, sequence, times
// and decoded fields. Image pixels are given as a SHA-256 digest (field data_sha256) and their byte
// count, so that the caller compares them with the source without a megabyte of JSON.
//
//   node read_mcap.mjs FILE.mcap
import { createHash } from "node:crypto";
import { open } from "node:fs/promises";

import { crc32 } from "@foxglove/crc";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import lz4Decompress from "@foxglove/wasm-lz4";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { decompress as zstdDecompress } from "fzstd";

await lz4Decompress.isLoaded;
const decompressHandlers = {
  zstd: (data, size) => zstdDecompress(data, new Uint8Array(Number(size))),
  lz4: (data, size) => lz4Decompress(data, Number(size)),
};

const path = process.argv[2];
const handle = await open(path, "r");
const readable = {
  size: async () => BigInt((await handle.stat()).size),
  read: async (offset, length) => {
    const buffer = new Uint8Array(Number(length));
    const { bytesRead } = await handle.read(buffer, 0, Number(length), Number(offset));
    if (bytesRead !== Number(length)) {
      throw new Error(`short read at ${offset}`);
    }
    return buffer;
  },
};

function plain(value) {
  if (typeof value === "bigint") {
    return value.toString();
  }
  if (value instanceof Uint8Array) {
    const bytes = { data_bytes: value.length, data_sha256: createHash("sha256").update(value).digest("hex") };
    return value.length <= 65536 ? { ...bytes, data_hex: Buffer.from(value).toString("hex") } : bytes;
  }
  if (ArrayBuffer.isView(value)) {
    return Array.from(value, (element) => (Number.isNaN(element) ? "NaN" : element));
  }
  if (Array.isArray(value)) {
    return value.map(plain);
  }
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, field]) => [key, plain(field)]));
  }
  return Number.isNaN(value) ? "NaN" : value;
}

const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
const readers = new Map();
for (const schema of reader.schemasById.values()) {
  const definitions = parse(new TextDecoder().decode(schema.data), { ros2: true });
  readers.set(schema.id, new MessageReader(definitions));
}
const messages = [];
for await (const message of reader.readMessages()) {
  const channel = reader.channelsById.get(message.channelId);
  const decoded = readers.get(channel.schemaId).readMessage(message.data);
  messages.push({
    channel: message.channelId,
    topic: channel.topic,
    sequence: message.sequence,
    log_time: message.logTime.toString(),
    publish_time: message.publishTime.toString(),
    message: plain(decoded),
  });
}

// The same file front to back, as a player without the index reads it: every record must parse
// (chunk CRCs checked) and the Data End record must carry the CRC of the data section.
const whole = await readable.read(0n, await readable.size());
const stream = new McapStreamReader({ decompressHandlers, validateCrcs: true });
stream.append(whole);
let streamed = 0;
let dataEnd = null;
// The data section runs from the file's first byte to the Data End record (13 bytes) before the summary.
const dataSectionCrc = crc32(whole.subarray(0, Number(reader.footer.summaryStart) - 13));
for (let record; (record = stream.nextRecord()) !== undefined; ) {
  if (record.type === "Message") {
    streamed += 1;
  } else if (record.type === "DataEnd") {
    dataEnd = record.dataSectionCrc;
  }
}
await handle.close();

console.log(
  JSON.stringify({
    header: reader.header,
    schemas: [...reader.schemasById.values()].map((schema) => ({
      id: schema.id,
      name: schema.name,
      encoding: schema.encoding,
    })),
    channels: [...reader.channelsById.values()].map((channel) => ({
      id: channel.id,
      topic: channel.topic,
      schema: channel.schemaId,
      encoding: channel.messageEncoding,
      metadata: Object.fromEntries(channel.metadata),
    })),
    statistics: plain(reader.statistics),
    chunks: reader.chunkIndexes.map((index) => ({
      compression: index.compression,
      start: index.messageStartTime.toString(),
      end: index.messageEndTime.toString(),
    })),
    streamed_messages: streamed,
    data_end_crc: dataEnd,
    data_section_crc: dataSectionCrc,
    messages,
  }),
);
