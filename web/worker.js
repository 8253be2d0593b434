// The page's programs run here, off the page's thread: a message
// {id, program, args, files} is answered with {id, result} or {id, error}.
// The first message says whether the programs loaded: {loaded: true} or
// {loaded: "why not"}.
import { ready, run } from "./runner.js";

ready().then(
  () => self.postMessage({ loaded: true }),
  (error) => self.postMessage({ loaded: String(error) }),
);

self.onmessage = async (event) => {
  const { id, program, args, files } = event.data;
  try {
    const result = await run(program, args, files);
    const transfer = [result.stdout.buffer, result.stderr.buffer];
    for (const bytes of Object.values(result.files)) transfer.push(bytes.buffer);
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({ id, error: String(error && error.stack ? error.stack : error) });
  }
};
