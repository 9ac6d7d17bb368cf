// A real HTTP server on loopback standing in for the web service in page tests.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export type Handler = (request: IncomingMessage, response: ServerResponse) => void;

export interface TestService {
  url: string;
  /** Paths of the requests received so far, as sent (still percent-encoded). */
  paths: string[];
  /** Answers every following request with `handler`. */
  answerWith(handler: Handler): void;
  close(): Promise<void>;
}

export function json(body: unknown): Handler {
  return (_request, response) => {
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  };
}

export function text(body: string): Handler {
  return (_request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(body);
  };
}

export async function startTestService(): Promise<TestService> {
  let handler: Handler = json([]);
  const paths: string[] = [];
  const server = createServer((request, response) => {
    paths.push(request.url ?? "");
    handler(request, response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    paths,
    answerWith(next) {
      handler = next;
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
