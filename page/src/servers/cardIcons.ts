// The six small pictures of a server card, drawn here and embedded as data addresses.
const fill = "rgb(255, 119, 9)";

function svgData(viewBox: string, body: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}" fill="${fill}">${body}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

/** A group of three people. */
export const peopleIcon = svgData(
  "0 0 640 512",
  '<circle cx="320" cy="150" r="86"/><path d="M170 448c0-100 67-170 150-170s150 70 150 170z"/>' +
    '<circle cx="128" cy="190" r="62"/><path d="M10 432c0-76 50-128 118-128 28 0 52 8 72 22-30 32-46 72-50 106z"/>' +
    '<circle cx="512" cy="190" r="62"/><path d="M630 432c0-76-50-128-118-128-28 0-52 8-72 22 30 32 46 72 50 106z"/>',
);

/** A map folded in three panels. */
export const mapIcon = svgData(
  "0 0 576 512",
  '<path d="M0 96l176-64v384L0 480z"/><path d="M200 32l176 64v384l-176-64z"/><path d="M400 96l176-64v384l-176 64z"/>',
);

/** A line that branches off a trunk. */
export const branchIcon = svgData(
  "0 0 448 512",
  '<circle cx="96" cy="80" r="64"/><circle cx="96" cy="432" r="64"/><circle cx="352" cy="144" r="64"/>' +
    '<rect x="72" y="120" width="48" height="280"/>' +
    '<path d="M328 200h48v32c0 88-72 136-168 152-48 8-88 32-88 72h-48c0-72 64-112 128-120 80-10 128-42 128-104z"/>',
);

/** A chip with pins on every side. */
export const chipIcon = svgData(
  "0 0 512 512",
  '<path fill-rule="evenodd" d="M112 96h288a16 16 0 0 1 16 16v288a16 16 0 0 1-16 16H112a16 16 0 0 1-16-16V112a16 16 0 0 1 16-16zm64 80v160h160V176z"/>' +
    '<path d="M160 16h32v64h-32zM240 16h32v64h-32zM320 16h32v64h-32zM160 432h32v64h-32zM240 432h32v64h-32zM320 432h32v64h-32z' +
    'M16 160h64v32H16zM16 240h64v32H16zM16 320h64v32H16zM432 160h64v32h-64zM432 240h64v32h-64zM432 320h64v32h-64z"/>',
);

/** A game controller with a cross and two buttons. */
export const controllerIcon = svgData(
  "0 0 640 512",
  '<path fill-rule="evenodd" d="M160 96h320c88 0 160 72 160 160v64c0 53-43 96-96 96-36 0-66-20-82-48l-18-32H196l-18 32c-16 28-46 48-82 48-53 0-96-43-96-96v-64c0-88 72-160 160-160z' +
    'M152 184v48h-48v48h48v48h48v-48h48v-48h-48v-48zM448 200a32 32 0 1 0 0.1 0zM512 264a32 32 0 1 0 0.1 0z"/>',
);

/** Signal arcs over a dot. */
export const signalIcon = svgData(
  "0 0 640 512",
  '<circle cx="320" cy="432" r="56"/>' +
    '<path d="M320 256c-52 0-100 20-136 54l-40-44c46-42 108-70 176-70s130 28 176 70l-40 44c-36-34-84-54-136-54z"/>' +
    '<path d="M320 136c-86 0-164 32-224 86l-40-44c70-64 162-102 264-102s194 38 264 102l-40 44c-60-54-138-86-224-86z"/>',
);
