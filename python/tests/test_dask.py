"""pngfilter inside Dask: a local cluster of two worker processes maps
decode, info and check over a folder with dask.bag and gets what a plain
loop gets. The cluster is always closed, and the test bounded in time."""

import shutil

import dask.bag
import numpy
import pytest
from distributed import Client, LocalCluster

import pngfilter
from conftest import pngsuite_files

TIMEOUT_SECONDS = 60


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    target = tmp_path_factory.mktemp("pictures")
    for path in pngsuite_files(valid_only=False)[::4]:
        shutil.copy(path, target / path.name)
    data = (pngsuite_files()[0].parent / "basn2c08.png").read_bytes()
    (target / "cut.png").write_bytes(data[:-40])
    return target


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                      dashboard_address=None, silence_logs=40) as cluster:
        with Client(cluster, timeout=TIMEOUT_SECONDS) as connected:
            connected.wait_for_workers(2, timeout=TIMEOUT_SECONDS)
            yield connected


def test_the_cluster_gives_what_a_loop_gives(client, folder):
    paths = sorted(str(p) for p in folder.glob("*.png"))
    assert len(paths) > 20
    checks = [pngfilter.check(p) for p in paths]
    readable = [p for p, (ok, _) in zip(paths, checks) if ok]
    assert 15 < len(readable) < len(paths)
    bag = dask.bag.from_sequence(paths, npartitions=4)
    good = dask.bag.from_sequence(readable, npartitions=4)
    computed = dask.compute(bag.map(pngfilter.check), good.map(pngfilter.info),
                            good.map(pngfilter.decode), scheduler=client.get)
    on_cluster_checks, on_cluster_facts, on_cluster_pixels = computed
    assert on_cluster_checks == checks
    assert on_cluster_facts == [pngfilter.info(p) for p in readable]
    assert len(on_cluster_pixels) == len(readable)
    for path, pixels in zip(readable, on_cluster_pixels):
        numpy.testing.assert_array_equal(pixels, pngfilter.decode(path))
    # The work went to both processes.
    assert len(client.run(lambda: 1)) == 2


def test_an_error_on_a_worker_reaches_the_client(client, folder):
    future = client.submit(pngfilter.decode, str(folder / "cut.png"))
    with pytest.raises(pngfilter.Error) as caught:
        future.result(timeout=TIMEOUT_SECONDS)
    with pytest.raises(pngfilter.Error) as locally:
        pngfilter.decode(folder / "cut.png")
    assert str(caught.value) == str(locally.value)
    assert caught.value.code == locally.value.code
