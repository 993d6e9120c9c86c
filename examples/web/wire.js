// The service's wire messages (liveness-detect.proto), encoded and decoded by
// hand: the page needs only a few of them, and this keeps it free of any
// library.
//
// Every message is one Protocol Buffers message whose field 1 is the header
// {1 version fixed32, 2 command fixed32}; the command says which message it
// is. A reply's command is its request's plus one.
"use strict";

const Wire = (() => {
  const cmd = {
    InitReq: 0, UnInitReq: 2, EnumCameraReq: 8, OpenCameraReq: 10, CloseCameraReq: 12,
    SetCameraFormatReq: 14, SendVideoStream: 16, StartPreviewReq: 17, StopPreviewReq: 21,
    SetActionListReq: 30, StartLiveDetectReq: 34, StopLiveDetectReq: 36, LiveDetectInfo: 38, GetBestFaceReq: 39,
    GetVersionReq: 62,
  };

  // Wire types of the encoding.
  const VARINT = 0, FIXED64 = 1, LENGTH = 2, FIXED32 = 5;

  class Writer {
    constructor() { this.bytes = []; }
    varint(value) {
      // int32 and enum values are varints of their 64-bit two's complement,
      // so a negative number takes ten bytes.
      let v = BigInt.asUintN(64, BigInt(value));
      do {
        let b = Number(v & 0x7fn);
        v >>= 7n;
        if (v) b |= 0x80;
        this.bytes.push(b);
      } while (v);
    }
    tag(field, type) { this.varint((field << 3) | type); }
    fixed32(field, value) {
      this.tag(field, FIXED32);
      for (let i = 0; i < 4; i++) this.bytes.push((value >>> (8 * i)) & 0xff);
    }
    int32(field, value) {
      if (!value) return;  // proto3 leaves zeros out
      this.tag(field, VARINT);
      this.varint(value);
    }
    raw(field, data) {
      this.tag(field, LENGTH);
      this.varint(data.length);
      for (const b of data) this.bytes.push(b);
    }
    string(field, text) {
      if (text) this.raw(field, new TextEncoder().encode(text));
    }
  }

  // A request: the header with the command, then the fields given as
  // {number: value} (numbers as int32, texts as string).
  function encode(command, fields = {}) {
    const header = new Writer();
    if (command) header.fixed32(2, command);
    const w = new Writer();
    w.raw(1, header.bytes);
    for (const [number, value] of Object.entries(fields)) {
      if (typeof value === "string") w.string(Number(number), value);
      else w.int32(Number(number), value);
    }
    return new Uint8Array(w.bytes);
  }

  // One message read into its fields: field number -> last value (a number
  // for varints and fixed32, a Uint8Array for length-delimited fields).
  // Throws on bytes that are not a message.
  function fieldsOf(bytes) {
    const fields = new Map();
    let at = 0;
    const varint = () => {
      let v = 0n, shift = 0n;
      for (;;) {
        if (at >= bytes.length || shift > 63n) throw new Error("truncated message");
        const b = bytes[at++];
        v |= BigInt(b & 0x7f) << shift;
        shift += 7n;
        if (!(b & 0x80)) return v;
      }
    };
    while (at < bytes.length) {
      const key = Number(varint());
      const number = key >>> 3;
      switch (key & 7) {
        case VARINT:
          fields.set(number, Number(BigInt.asIntN(32, varint())));
          break;
        case FIXED32:
          if (at + 4 > bytes.length) throw new Error("truncated message");
          fields.set(number, new DataView(bytes.buffer, bytes.byteOffset + at, 4).getUint32(0, true));
          at += 4;
          break;
        case FIXED64:
          at += 8;
          break;
        case LENGTH: {
          const n = Number(varint());
          if (at + n > bytes.length) throw new Error("truncated message");
          fields.set(number, bytes.subarray(at, at + n));
          at += n;
          break;
        }
        default:
          throw new Error("unknown wire type " + (key & 7));
      }
    }
    return fields;
  }

  // A received message: its command and readers of its fields by number.
  function decode(buffer) {
    const fields = fieldsOf(new Uint8Array(buffer));
    const header = fields.get(1);
    const command = header instanceof Uint8Array ? fieldsOf(header).get(2) || 0 : 0;
    return {
      command,
      int32: (n) => fields.get(n) || 0,
      string: (n) => (fields.has(n) ? new TextDecoder().decode(fields.get(n)) : ""),
      bytes: (n) => fields.get(n) || new Uint8Array(0),
    };
  }

  return { cmd, encode, decode };
})();
