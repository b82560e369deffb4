// A component whose code is its own chunk of the build, fetched on first use. Until the code is
// there the component shows nothing (it carries its own Suspense boundary); `preload` fetches it
// ahead of a render, so that render shows it at once. A chunk that fails to load (the embedded
// table lacks it) throws its error at every render, for the nearest error boundary to show; it is
// not fetched again, since React retries a failed render at once and would only start over.
import { Suspense, type ComponentType, type ReactElement } from "react";

interface DeferredComponent<P extends object> {
  (props: P): ReactElement;
  preload(): Promise<void>;
}

export function deferred<P extends object>(load: () => Promise<ComponentType<P>>): DeferredComponent<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<void> | undefined;
  let failure: { error: unknown } | undefined;

  const preload = (): Promise<void> =>
    (pending ??= load().then(
      (component) => {
        loaded = component;
      },
      (error: unknown) => {
        failure = { error };
      },
    ));

  function Loaded(props: P): ReactElement {
    if (loaded) {
      const Component = loaded;
      return <Component {...props} />;
    }
    if (failure) throw failure.error;
    throw preload();
  }

  function Deferred(props: P): ReactElement {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  Deferred.preload = preload;
  return Deferred;
}
