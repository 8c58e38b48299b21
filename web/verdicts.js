// What the page says of what became of an image: the values of the slot
// table, the verdict of each image and what befell it after (a download
// refused, a save over its original), and the status line's sentences, for
// one image or a whole choice of them, for "Download all", "Save all" and
// "Clear results"; each as messages (wording.js), which the page's
// language words.

const hexByte = (value) => value.toString(16).padStart(2, '0');
// A checksum as its two bytes lie in the file, low byte first: "d0 06".
const fileBytes = (checksum) => `${hexByte(checksum & 0xff)} ${hexByte(checksum >> 8)}`;

// The table's rows: the slot's number, the bytes it carried, those it
// ought to carry, and whether they were right.
export function slotRows(slots) {
  return slots.map(({ carried, ought }, slot) =>
    [slot + 1, fileBytes(carried), fileBytes(ought), carried === ought ? 'right' : 'wrong']);
}

export const wrongSlots = (slots) =>
  slots.flatMap(({ carried, ought }, slot) => (carried === ought ? [] : [slot + 1]));

// "slot 2", "slots 1 and 3", "slots 1, 2 and 3".
export const slotNames = (numbers) => ['slots', { count: numbers.length, numbers: { list: numbers } }];

// Each verdict is { state, sentences }: the state names the result's kind,
// the sentences are what the page shows and a screen reader reads.
const verdict = (state, ...sentences) => ({ state, sentences });
const nothingChanged = ['nothingChanged'];

const kReadReasons = { gone: 'readGone', denied: 'readDenied', unsure: 'readUnsure', blocked: 'readBlocked',
  other: 'readFailed' };

// Why a file could not be read, as offer.js tells it.
function readReason(failure) {
  if (failure.late !== undefined) return ['readLate', { seconds: failure.late }];
  if (failure.cause !== undefined) return [kReadReasons[failure.cause]];
  return ['readShort', { got: failure.got, count: failure.count }];
}

// What a write's failure comes to: no room on the disk, or any other.
const writeCause = (error) => (error && error.name === 'QuotaExceededError' ? 'room' : 'other');

export const unreadable = (failure) => verdict('unreadable', ['notRead', { reason: readReason(failure) }], nothingChanged);
export const folder = () => verdict('unreadable', ['folder']);

// The message of an error of the page's own, or its name and text.
export function failed(error) {
  if (error && error.name === 'WebAssemblyRefused') {
    return verdict('failed', ['wasmRefused', { version: 97, tool: { code: 'Pelmora' } }]);
  }
  if (error && error.name === 'ToolLate') return verdict('failed', ['toolLate', { seconds: error.seconds }]);
  return verdict('failed', ['failed', { error: String(error) }], nothingChanged);
}

// The reason of a refusal; the tool's own message stands in its text below.
export function refused(size, headSize, savingOver) {
  const reason = size < headSize ? ['refusedShort', { count: size, needed: headSize }] : ['refusedTool'];
  return verdict('refused', reason, [savingOver ? 'nothingToSave' : 'nothingToDownload']);
}

export const right = () => verdict('right', ['right']);

const found = (wrong) => ['found', { count: wrong.length, slots: slotNames(wrong) }];

// Why a download's name is not the image's, the first that holds, each
// naming the name it downloads as.
const kRenamed = [['shortened', 'shortened'], ['marks', 'bidiDropped'], ['replaced', 'replaced'], ['trimmed', 'trimmed'],
  ['renamed', 'renamed']];

// `notKept`: { largest, inAll }, the page's bounds in MiB, when it keeps
// no copy of the image; `download`: what became of its name, as offer.js
// tells it ({ name, shortened, marks, replaced, trimmed, renamed }).
export function repaired(wrong, { notKept = null, download = null } = {}) {
  const sentences = [found(wrong), ['downloadBelow']];
  if (notKept !== null) sentences.push(['notKept', notKept]);
  const why = download === null ? undefined : kRenamed.find(([became]) => download[became]);
  if (why !== undefined) sentences.push([why[1], { name: download.name }]);
  return verdict('repaired', ...sentences);
}

export const toSave = (wrong) => verdict('repaired', found(wrong), ['saveBelow']);

export const saved = (wrong) =>
  verdict('repaired', ['savedVerdict', { count: wrong.length, slots: slotNames(wrong) }]);

// Why a download was not given: the chosen file changed since the repair.
export const notDownloaded = () => ['notDownloaded', { reason: ['changed'] }];
// The status line's sentence for what befell one image after its verdict.
export const ofOne = (name, message) => [['lone', { name, verdict: message }]];

// The line beside "Save over the original": what became of the save.
export const saveNotAllowed = () => ['saveNotAllowed', { button: ['saveOverButton'] }];
export const saveChanged = () => ['saveChanged'];
export const saveFailed = (error) => ['saveFailed', { cause: writeCause(error) }];
export const savedLine = () => ['savedLine'];
export const saveNotOffered = (largest) => ['saveNotOffered', { size: largest }];
export const savedOne = (name) => [['savedOne', { name }]];

// The names of `names`, a few of them where there are many.
const kNamedAtMost = 5;
function someNames(names, count = names.length) {
  const listed = { list: names.slice(0, kNamedAtMost), join: 'namesJoin' };
  const more = count - kNamedAtMost;
  return more > 0 ? ['moreNames', { count: more, names: listed }] : ['listed', { names: listed }];
}

// What the chooser says of `files`, just chosen: the names of the few it
// names alone are taken (a choice may hold thousands).
export function chosenFiles(files) {
  const names = files.slice(0, kNamedAtMost).map((file) => file.name);
  return ['chosenFiles', { count: files.length, names: someNames(names, files.length) }];
}

// The name the page gives a dropped item that has none: a folder.
export const unnamedFolder = ['unnamedFolder'];

const kCounts = { repaired: 'countRepaired', right: 'countRight', refused: 'countRefused',
  unreadable: 'countUnread', failed: 'countFailed' };
const kNamed = { refused: 'namedRefused', unreadable: 'namedUnread', failed: 'namedFailed' };

// The sentences for the results of one choice or drop, `outcomes` in
// their order, each { name, state, sentences }: a lone image by its verdict,
// more by how many came to each end, and then by name those that were
// refused, not read or not repaired, each of which says why in its result.
export function batchSentence(outcomes, savingOver = false) {
  if (outcomes.length === 1) return ofOne(outcomes[0].name, { sentences: outcomes[0].sentences });
  const byState = {};
  for (const { name, state } of outcomes) (byState[state] = byState[state] || []).push(name);
  const counts = Object.keys(kCounts).filter((state) => byState[state]).map((state) =>
    [state === 'repaired' && savingOver ? 'countUnsaved' : kCounts[state], { count: byState[state].length }]);
  const named = Object.keys(kNamed).filter((state) => byState[state])
    .map((state) => [kNamed[state], { names: someNames(byState[state]) }]);
  return [['batch', { images: ['images', { count: outcomes.length }], counts: { list: counts, join: 'countsJoin' } }],
    ...named];
}

// What "Clear results" says: how many images of a running choice it
// dropped before their turn came.
export const clearedSentence = (dropped) => [dropped === 0 ? ['cleared'] : ['clearedDropped', { count: dropped }]];

// What saving several over their originals came to; where none was saved,
// no count of them.
export function savedSentence(savedCount, notSaved) {
  if (savedCount === 0) return [['savedNone', { count: notSaved }]];
  const saved = ['savedCount', { count: savedCount }];
  return [notSaved === 0 ? ['savedSentence', { saved }]
    : ['savedSentenceWith', { saved, notSaved: ['notSavedCount', { count: notSaved }] }]];
}

// What "Download all" came to, for the status line.
export const zipSaving = (name, count) => [['zipSaving', { name, count }]];
export const zipSaved = (name, count) => [['zipSaved', { name, count }]];
export const zipTooLarge = (count, size) => [['zipTooLarge', { count, size }]];
export const zipChanged = (names) => [['zipChanged', { count: names.length, names: someNames(names) }]];
const zipNotMade = (reason) => [['zipNotMade', { reason }]];
export const zipNotPicked = () => zipNotMade(['zipNoFile']);
export const zipNotSaved = (error) => zipNotMade(['zipCouldNotSave', { cause: writeCause(error) }]);
export const zipFailed = () => zipNotMade(['zipCouldNotMake']);
// A failure of the page's own, for the status line.
export const unexpected = (error) => [['unexpected', { error: String(error) }]];
