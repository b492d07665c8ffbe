import { afterEach, describe, expect, it } from 'vitest';
import { currentWindow } from './shell';
import { FakeNative } from '../testing/fake-native';

afterEach(() => FakeNative.uninstall());

describe('close requests', () => {
  it.each([
    ['closes the window when the handler lets it', false, ['plugin:window|destroy']],
    ['keeps the window when the handler prevents it', true, []],
  ])('%s', async (_, prevent, expected) => {
    const native = new FakeNative().answer('plugin:window|destroy', null).install();
    await currentWindow().onCloseRequested((request) => {
      if (prevent) request.preventDefault();
    });
    native.emit('quelmo://close-requested', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(native.names().slice(1)).toEqual(expected);
  });
});
