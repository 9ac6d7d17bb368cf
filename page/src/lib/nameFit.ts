// A card's name wraps only where a line may break between words: at spaces, and between the
// characters of scripts written without spaces. Each unit is drawn unbreakable, and a unit too
// wide for the card is cut with "…" by its own style.

export interface NameUnit {
  text: string;
  /** False for a run of white space, which is where the name may wrap. */
  word: boolean;
}

// Scripts whose lines break between any two characters.
const breaksBetweenCharacters = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u3000-\u303f\uff00-\uffef]/u;

function graphemes(text: string): string[] {
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((part) => part.segment);
  }
  return Array.from(text);
}

/** The name in the order written: runs of white space, and the unbreakable units between them. */
export function nameUnits(name: string): NameUnit[] {
  const units: NameUnit[] = [];
  for (const run of name.match(/\s+|\S+/gu) ?? []) {
    if (/^\s/u.test(run)) {
      units.push({ text: run, word: false });
      continue;
    }
    // Letters of other scripts stay together; each character of a script without spaces stands alone.
    let word = "";
    for (const grapheme of graphemes(run)) {
      if (breaksBetweenCharacters.test(grapheme)) {
        if (word) units.push({ text: word, word: true });
        units.push({ text: grapheme, word: true });
        word = "";
      } else word += grapheme;
    }
    if (word) units.push({ text: word, word: true });
  }
  return units;
}
