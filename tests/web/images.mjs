// The images the page's tests make, and what they read of one: the slot
// layout as the tool has it (the page asks the tool itself, so this is the
// tests' one statement of it), bytes from a seed, the checksum each slot
// ought to carry, and the checksum bytes each slot holds.
export const kSlotCount = 3;
export const kSlotSize = 2048;
export const kSlotHeaderSize = 8;
export const kChecksumAt = 6;
export const kChecksumAddend = 0x6502;
export const kHeadSize = kSlotCount * kSlotSize;
// Too short for the tool, which refuses it before it writes: two slots and
// the third's header.
export const kShortSize = 2 * kSlotSize + kSlotHeaderSize;
export const kMiB = 2 ** 20;

// Bytes from a seed, so that a failing case can be made again.
export function randomBytes(size, seed) {
  const bytes = new Uint8Array(size);
  let state = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; ++i) {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    bytes[i] = state & 0xff;
  }
  return bytes;
}

// The checksum a slot ought to carry: 0x6502 plus the little-endian words
// of its body, mod 2^16.
export function slotChecksum(image, slot) {
  let sum = kChecksumAddend;
  for (let i = slot * kSlotSize + kSlotHeaderSize; i < (slot + 1) * kSlotSize; i += 2) {
    sum += image[i] | (image[i + 1] << 8);
  }
  return sum & 0xffff;
}

// Sets the slot's first body word so that its checksum becomes `checksum`.
function forceChecksum(image, slot, checksum) {
  const at = slot * kSlotSize + kSlotHeaderSize;
  const word = image[at] | (image[at + 1] << 8);
  const wanted = (word + checksum - slotChecksum(image, slot) + 0x20000) & 0xffff;
  image[at] = wanted & 0xff;
  image[at + 1] = wanted >> 8;
}

export function imageWithChecksums(size, checksums, seed) {
  const image = randomBytes(size, seed);
  checksums.forEach((checksum, slot) => forceChecksum(image, slot, checksum));
  return image;
}

// The checksum bytes of each slot as they lie in `bytes`: "d0 06".
export function storedChecksums(bytes) {
  return Array.from({ length: kSlotCount }, (_, slot) => {
    const at = slot * kSlotSize + kChecksumAt;
    return [bytes[at], bytes[at + 1]].map((b) => b.toString(16).padStart(2, '0')).join(' ');
  });
}
