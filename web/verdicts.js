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
// A folder dropped: shown as an image not read is, but told apart from the
// images of its drop.
export const folder = () => ({ ...verdict('unreadable', ['folder']), folder: true });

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

// `count` names, of which `names` holds the first (or all): a few of them
// where there are many, and how many more, as a list that the language
// joins with its own "and". A message that names them is given `count`
// too, so that its words agree with one name or several.
const kNamedAtMost = 5;
function someNames(names, count = names.length) {
  const shown = names.slice(0, kNamedAtMost);
  const more = count - shown.length;
  return { list: more > 0 ? [...shown, ['more', { count: more }]] : shown };
}

// The names of `items`, each { name }, where there are `count`: the names
// of the few it names alone are taken (a choice may hold thousands).
const named = (key, items, count = items.length) =>
  [key, { count, names: someNames(items.slice(0, kNamedAtMost).map(({ name }) => name), count) }];

// What the chooser says of `files`, just chosen.
export const chosenFiles = (files) => named('chosenFiles', files);

// What it says of a drop, each { name, folder }: the files dropped, then
// the folders, which are no images.
export function droppedItems(items) {
  const files = items.filter(({ folder }) => !folder);
  const folders = items.filter(({ folder }) => folder);
  return [...(files.length > 0 ? [named('droppedFiles', files)] : []),
    ...(folders.length > 0 ? [named('droppedFolders', folders)] : [])];
}

// What stands for the name of a dropped item whose name the browser does
// not give.
export const unnamedFolder = ['unnamedFolder'];

const kCounts = { repaired: 'countRepaired', right: 'countRight', refused: 'countRefused',
  unreadable: 'countUnread', failed: 'countFailed' };
const kNamed = { refused: 'namedRefused', unreadable: 'namedUnread', failed: 'namedFailed' };

// The sentences for the results of one choice or drop, `outcomes` in
// their order, each { name, state, sentences, folder }: a lone image by its
// verdict, more by how many came to each end, and then by name those that
// were refused, not read or not repaired, each of which says why in its
// result; the folders of a drop apart, counted as folders.
export function batchSentence(outcomes, savingOver = false) {
  const images = outcomes.filter(({ folder }) => !folder);
  const folders = outcomes.length - images.length;
  if (images.length === 0 && folders === 1) return ofOne(outcomes[0].name, { sentences: outcomes[0].sentences });
  const foldersSaid = folders > 0 ? [['foldersDropped', { count: folders }]] : [];
  if (images.length === 1) return [...ofOne(images[0].name, { sentences: images[0].sentences }), ...foldersSaid];
  if (images.length === 0) return foldersSaid;
  const byState = {};
  for (const { name, state } of images) (byState[state] = byState[state] || []).push(name);
  const counts = Object.keys(kCounts).filter((state) => byState[state]).map((state) =>
    [state === 'repaired' && savingOver ? 'countUnsaved' : kCounts[state], { count: byState[state].length }]);
  const namedOnes = Object.keys(kNamed).filter((state) => byState[state])
    .map((state) => [kNamed[state], { count: byState[state].length, names: someNames(byState[state]) }]);
  return [['batch', { images: ['images', { count: images.length }], counts: { list: counts, join: 'countsJoin' } }],
    ...namedOnes, ...foldersSaid];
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
