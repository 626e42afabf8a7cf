// A stand-in of IGDB for the end-to-end tests.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { test } from './fixtures';

// The tests' program with an IGDB that knows every game it is asked for, each with `summary`.
export function testWithIgdb(summary: string) {
  return test.extend<{ igdb: string }>({
    igdb: async ({}, use) => {
      const server = createServer((request, response) => {
        let body = '';
        request.setEncoding('utf8');
        request.on('data', (chunk: string) => (body += chunk));
        request.on('end', () => {
          const json = (value: unknown) =>
            response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
          const path = (request.url ?? '').split('?')[0];
          if (path === '/oauth2/token') return json({ access_token: 'e2e' });
          const title = /^search "([^"]*)";/.exec(body)?.[1];
          if (path === '/v4/games' && title) return json([{ name: title, summary, first_release_date: 1_000_000_000 }]);
          response.writeHead(404).end();
        });
      });
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      await use(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
    environment: async ({ igdb }, use) => use({ LUMAVRIK_IGDB_TOKEN_URL: igdb, LUMAVRIK_IGDB_API: igdb }),
  });
}
