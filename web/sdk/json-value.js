// What the plug-in can keep for a page: a value JSON carries as it is. Both
// the SDK (before a state is sent) and the mock (for the states a test
// restores) check values here. Walked without recursion, so no depth of
// nesting overflows the page's stack.

/** How deeply arrays and objects may nest in a kept state (the plug-in's limit). */
export const maximumStateNesting = 256;

function isPlainObject(value) {
  const prototype = Object.getPrototypeOf(value);
  // Object.prototype of any realm (another frame's included), or none.
  return prototype === null || Object.getPrototypeOf(prototype) === null;
}

// What a value that JSON would drop, change or refuse is, in a few words.
function describeNonJson(value) {
  switch (typeof value) {
    case "undefined":
      return "undefined";
    case "function":
      return "a function";
    case "symbol":
      return "a symbol";
    case "bigint":
      return "a BigInt";
    case "number":
      return Number.isFinite(value) ? null : String(value);
    case "object": {
      if (value === null || Array.isArray(value) || isPlainObject(value)) {
        return null;
      }
      const name = value.constructor && typeof value.constructor.name === "string" ? value.constructor.name : "";
      return name ? `a ${name}` : "an object that is not a plain one";
    }
    default:
      return null;
  }
}

function describePath(keys) {
  return keys
    .map((key) => (typeof key === "number" ? `[${key}]` : /^[A-Za-z_$][\w$]*$/.test(key) ? `.${key}` : `[${JSON.stringify(key)}]`))
    .join("");
}

function unreadable(error) {
  return `unreadable (${error && error.message ? error.message : error})`;
}

/**
 * Checks that `value` is null, a boolean, a finite number, a string, or an
 * array or plain object of such values, without cycles, and nests arrays and
 * objects no deeper than `maximumDepth`. Answers null when it is, otherwise
 * { problem: "not-json" | "too-deep", path, what }: `path` names the part
 * (".job.tags[2]", "" for the value itself), `what` says what it is. A part
 * that several others share (not a cycle) is walked once; an array's parts
 * are taken one at a time, so a huge sparse array fails at its first hole.
 */
export function checkJsonValue(value, maximumDepth = maximumStateNesting) {
  // Containers walked to the end, with how deeply they nest.
  const heights = new Map();
  const onPath = new Set();
  // The containers being walked, outermost first: { value, key, keys, length, next, height }.
  const stack = [];
  const pushed = {};
  const problem = (kind, key, what) => ({ problem: kind, path: describePath([...stack.slice(1).map((f) => f.key), ...(stack.length > 0 ? [key] : [])]), what });

  // Starts on one value `stack.length` containers deep: its nesting when it
  // is done with at once (a scalar, or a part walked before), a problem, or
  // `pushed` when it is a container to walk.
  function enter(current, key) {
    const depth = stack.length;
    let what;
    try {
      what = describeNonJson(current);
    } catch (error) {
      what = unreadable(error);
    }
    if (what) {
      return problem("not-json", key, what);
    }
    if (current === null || typeof current !== "object") {
      return { height: 0 };
    }
    if (onPath.has(current)) {
      return problem("not-json", key, "a reference to a value that contains it (a cycle)");
    }
    const known = heights.get(current);
    if (known !== undefined) {
      return depth + known > maximumDepth ? problem("too-deep", key, `nested ${depth + known} deep`) : { height: known };
    }
    if (depth + 1 > maximumDepth) {
      return problem("too-deep", key, `nested more than ${maximumDepth} deep`);
    }
    let keys = null;
    try {
      keys = Array.isArray(current) ? null : Object.keys(current);
    } catch (error) {
      return problem("not-json", key, unreadable(error));
    }
    stack.push({ value: current, key, keys, length: keys ? keys.length : current.length, next: 0, height: 0 });
    onPath.add(current);
    return pushed;
  }

  const first = enter(value, "");
  if (first.problem) {
    return first;
  }
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    if (frame.next < frame.length) {
      const key = frame.keys ? frame.keys[frame.next] : frame.next;
      frame.next += 1;
      let child;
      try {
        child = frame.value[key];
      } catch (error) {
        return problem("not-json", key, unreadable(error));
      }
      const entered = enter(child, key);
      if (entered.problem) {
        return entered;
      }
      if (entered !== pushed) {
        frame.height = Math.max(frame.height, entered.height);
      }
      continue;
    }
    stack.pop();
    onPath.delete(frame.value);
    heights.set(frame.value, frame.height + 1);
    if (stack.length > 0) {
      const parent = stack[stack.length - 1];
      parent.height = Math.max(parent.height, frame.height + 1);
    }
  }
  return null;
}
