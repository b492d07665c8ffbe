import { afterEach, describe, expect, it, vi } from 'vitest';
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

  it('a handler that fails leaves no rejection behind and the window closes', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    try {
      const native = new FakeNative().answer('plugin:window|destroy', null).install();
      await currentWindow().onCloseRequested(async () => {
        throw new Error('task runner broke');
      });
      native.emit('quelmo://close-requested', null);
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(native.names().slice(1)).toEqual(['plugin:window|destroy']);
      expect(console).toHaveBeenCalledWith('the close request handler failed:', expect.any(Error));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
