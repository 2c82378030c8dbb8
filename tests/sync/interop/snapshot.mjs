// A second implementation of the HYE1 snapshot file, written from the format alone: Argon2id from
// hash-wasm (WebAssembly build of the reference code), AES-256-GCM and SHA-256 from node:crypto.
//
//   node snapshot.mjs encrypt PLAIN_FILE OUT_FILE NAME   password in HEYE_SNAPSHOT_PASSWORD
//   node snapshot.mjs decrypt FILE OUT_PLAIN_FILE        prints {"header":…,"verified":…}
//   node snapshot.mjs selftest                           checks Argon2id against a reference vector
// Failures print the reason on stderr and exit 1.
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { argon2id } from 'hash-wasm';

const deriveKey = async (password, salt, t = 3, m = 65536, p = 1) =>
  Buffer.from(
    await argon2id({
      password: Buffer.from(password, 'utf8'),
      salt,
      iterations: t,
      memorySize: m,
      parallelism: p,
      hashLength: 32,
      outputType: 'binary',
    }),
  );

const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function encrypt(plain, password, name) {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = await deriveKey(password, salt);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const body = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  const header = Buffer.from(
    JSON.stringify({
      v: 1,
      kdf: 'argon2id',
      alg: 'AES-256-GCM',
      salt: salt.toString('base64'),
      t: 3,
      m: 65536,
      p: 1,
      iv: iv.toString('base64'),
      name,
      size: plain.length,
      sha256: sha256Hex(plain),
    }),
    'utf8',
  );
  const length = Buffer.alloc(2);
  length.writeUInt16BE(header.length);
  return Buffer.concat([Buffer.from('HYE1', 'ascii'), length, header, body]);
}

async function decrypt(file, password) {
  if (file.subarray(0, 4).toString('latin1') !== 'HYE1') throw new Error('not a HYE1 file');
  const length = file.readUInt16BE(4);
  const header = JSON.parse(file.subarray(6, 6 + length).toString('utf8'));
  const body = file.subarray(6 + length);
  const key = await deriveKey(password, Buffer.from(header.salt, 'base64'));
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(header.iv, 'base64'));
  // A file sealed for its place authenticates its header bytes as they stand.
  if (header.bind) decipher.setAAD(file.subarray(6, 6 + length));
  decipher.setAuthTag(body.subarray(body.length - 16));
  const data = Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]);
  return { data, header, verified: sha256Hex(data) === header.sha256 };
}

const [command, ...args] = process.argv.slice(2);
const password = process.env.HEYE_SNAPSHOT_PASSWORD ?? '';
try {
  if (command === 'encrypt') {
    writeFileSync(args[1], await encrypt(readFileSync(args[0]), password, args[2]));
  } else if (command === 'decrypt') {
    const { data, header, verified } = await decrypt(readFileSync(args[0]), password);
    writeFileSync(args[1], data);
    process.stdout.write(JSON.stringify({ header, verified }));
  } else if (command === 'selftest') {
    const got = (await deriveKey('password', Buffer.from('somesalt'), 2, 256, 1)).toString('hex');
    if (got !== '9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe') throw new Error(`argon2id gave ${got}`);
  } else {
    throw new Error(`unknown command ${command}`);
  }
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}
